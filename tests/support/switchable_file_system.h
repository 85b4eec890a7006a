#pragma once

#include <atomic>

#include "core/file_system.h"

namespace launcher::test {

// Forwards to the file system a test chose, so that one App can meet a
// fault in one run and the real thing in the next.
class SwitchableFileSystem : public ForwardingFileSystem {
 public:
  void use(FileSystem& fileSystem) { current_ = &fileSystem; }

 protected:
  FileSystem& target() override { return *current_.load(); }

 private:
  std::atomic<FileSystem*> current_{&realFileSystem()};
};

}  // namespace launcher::test
