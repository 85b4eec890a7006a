#pragma once

// One zstd frame made with the settings a patch stream needs.

#include <string>
#include <string_view>

#include "base/error.h"

namespace launcher::publish {

struct FrameSettings {
  int level = 19;
  int windowLog = 0;  // 0: zstd's own for the level
  bool longDistanceMatching = false;
  std::string_view prefix;  // the reference the frame may match into ("patch from")
  // Threads of libzstd's own; none where the library has no workers (the Windows build's).
  int workers = 0;
};

// The frame, with its content size in the header and no checksum (every
// file a patch makes is checked by its SHA-256).
Result<std::string> zstdFrame(std::string_view input, const FrameSettings& settings);

// One worker a core for an input of at least `from` bytes, none below.
int workersFor(size_t inputSize, size_t from);

}  // namespace launcher::publish
