#include "core/temporary_file.h"

#include <random>
#include <string>

#include "base/path_text.h"

namespace launcher {
namespace {

constexpr int kTemporaryNameAttempts = 10000;

}  // namespace

Result<platform::File> createTemporarySibling(const std::filesystem::path& target, unsigned permissions) {
  thread_local std::mt19937 random{std::random_device{}()};
  Result<platform::File> file = fail(Error("no name tried"));
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    const std::filesystem::path name = withSuffix(target, ".tmp-" + std::to_string(random()));
    file = platform::File::open(name, platform::OpenMode::kExclusive, permissions);
    if (file || !file.error().is(std::errc::file_exists)) {
      break;
    }
  }
  return file;
}

}  // namespace launcher
