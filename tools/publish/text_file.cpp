// Whole files read, and written under a temporary name then renamed into place.

#include "tools/publish/text_file.h"

#include <fstream>
#include <sstream>

#include "base/text_format.h"
#include "platform/platform.h"

namespace launcher::publish {

// Reads a file whole through its stream buffer, and writes one by filling a .partial file beside
// it and renaming that over the target. The partial file is closed before the rename, so a failure
// up to then leaves the target untouched; a leftover partial is truncated by the next write.
Result<std::string> readTextFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(errorf("could not read %s", path));
  std::ostringstream text;
  // An empty file sets the fail bit on the string stream, but the result is still an empty string.
  text << in.rdbuf();
  return text.str();
}

Result<void> writeTextFile(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path partial = path.string() + ".partial";
  {
    auto file = platform::File::open(partial, platform::OpenMode::kTruncate, 0644);
    if (!file) return fail(file.error());
    if (auto written = file->write(text); !written) return written;
    if (auto closed = file->close(); !closed) return closed;
  }
  std::error_code code;
  std::filesystem::rename(partial, path, code);
  if (code) return fail(systemError("rename", partial.string() + " " + path.string(), code));
  return {};
}

}  // namespace launcher::publish
