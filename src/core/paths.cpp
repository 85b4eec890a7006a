// Path checks: fileExists, the safe relative path of an entry, joining below a folder.

#include "core/paths.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/clean_path.h"
#include "base/path_text.h"
#include "base/text_format.h"
#include "core/own_files.h"
#include "core/sha256.h"
#include "platform/platform.h"

namespace launcher {
namespace {

// Suffixes the launcher puts after a staged file's name.
constexpr size_t kLongestStagingSuffix = std::string_view(".download").size();
// No game file lies deeper or under a longer name; beyond these a path is
// an attack on the folder creation, the file system or the player's screen.
constexpr size_t kMaxPathLength = 1024;
constexpr size_t kMaxPathDepth = 64;

bool hasControlCharacter(std::string_view path) {
  return std::any_of(path.begin(), path.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

std::vector<std::string_view> elementsOf(std::string_view cleaned) {
  std::vector<std::string_view> elements;
  size_t start = 0;
  while (start <= cleaned.size()) {
    const size_t end = std::min(cleaned.find('\\', start), cleaned.size());
    if (end > start) elements.push_back(cleaned.substr(start, end - start));
    start = end + 1;
  }
  return elements;
}

bool namesOwnFile(const std::vector<std::string_view>& elements) {
  if (elements.empty()) return false;
  const std::string_view first = elements.front();
  if (platform::sameFileName(first, own::kUpdateFolder)) return true;
  if (elements.size() > 1) return false;
  // A copy's name runs on after its suffix (a temporary copy's number): every name that starts with one is refused.
  const auto startsWith = [first](std::string_view prefix) {
    return first.size() >= prefix.size() && platform::sameFileName(first.substr(0, prefix.size()), prefix);
  };
  return std::any_of(std::begin(own::kFiles), std::end(own::kFiles), [&](std::string_view file) {
    return platform::sameFileName(first, file) ||
           std::any_of(std::begin(own::kCopySuffixes), std::end(own::kCopySuffixes),
                       [&](std::string_view suffix) { return startsWith(std::string(file) + std::string(suffix)); });
  });
}

// Every element fits the file system, the last one with room for the staging suffixes.
bool fitsFileSystem(const std::vector<std::string_view>& elements) {
  for (size_t i = 0; i < elements.size(); ++i) {
    const bool last = i + 1 == elements.size();
    const std::string longest = std::string(elements[i]) + (last ? std::string(kLongestStagingSuffix, 'x') : "");
    if (!platform::fileNameFits(longest)) return false;
  }
  return true;
}

}  // namespace

bool fileExists(const std::filesystem::path& path) {
  std::error_code code;
  return std::filesystem::status(path, code).type() != std::filesystem::file_type::not_found;
}

bool fileHolds(const std::filesystem::path& path, std::string_view bytes) {
  auto file = platform::File::open(path, platform::OpenMode::kRead, 0);
  if (!file) return false;
  std::array<char, 64 * 1024> buffer;
  while (true) {
    auto count = file->read(buffer);
    if (!count) return false;
    if (*count == 0) return bytes.empty();
    if (*count > bytes.size() || bytes.substr(0, *count) != std::string_view(buffer.data(), *count)) return false;
    bytes.remove_prefix(*count);
  }
}

// As many bytes as fit, fewer only at the end of the file.
static Result<size_t> readFully(platform::File& file, std::span<char> buffer) {
  size_t filled = 0;
  while (filled < buffer.size()) {
    auto count = file.read(buffer.subspan(filled));
    if (!count) return fail(count.error());
    if (*count == 0) break;
    filled += *count;
  }
  return filled;
}

bool filesHoldTheSame(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto first = platform::File::open(a, platform::OpenMode::kRead, 0);
  auto second = platform::File::open(b, platform::OpenMode::kRead, 0);
  if (!first || !second) return false;
  constexpr size_t kBuffer = 64 * 1024;
  std::vector<char> buffers(2 * kBuffer);
  const std::span<char> left(buffers.data(), kBuffer), right(buffers.data() + kBuffer, kBuffer);
  while (true) {
    auto count = readFully(*first, left);
    auto other = readFully(*second, right);
    if (!count || !other || *count != *other) return false;
    if (!std::equal(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(*count), right.begin())) return false;
    if (*count < kBuffer) return true;
  }
}

std::optional<std::string> readFilePrefix(const std::filesystem::path& path, size_t size) {
  auto file = platform::File::open(path, platform::OpenMode::kRead, 0);
  if (!file) return std::nullopt;
  std::string bytes(size, '\0');
  auto count = readFully(*file, bytes);
  if (!count || *count != size) return std::nullopt;
  return bytes;
}

Result<std::string> safeRelativePath(std::string_view path) {
  std::string windowsForm(path);
  std::replace(windowsForm.begin(), windowsForm.end(), '/', '\\');
  const std::string cleaned = cleanPath(windowsForm, '\\');
  if (cleaned.size() > kMaxPathLength) {
    return fail(errorf("caminho inseguro no manifesto: %q", path));
  }
  // Two leading separators name a share or a device; cleaning keeps that prefix.
  const bool isAbsolute =
      windowsForm.starts_with("\\\\") || (isDriveName(cleaned) && cleaned.size() > 2 && cleaned[2] == '\\');
  if (cleaned == "." || cleaned == ".." || cleaned.starts_with("..\\") || isAbsolute || hasControlCharacter(path)) {
    return fail(errorf("caminho inseguro no manifesto: %q", path));
  }
  const std::vector<std::string_view> elements = elementsOf(cleaned);
  if (elements.size() > kMaxPathDepth || namesOwnFile(elements) || !fitsFileSystem(elements) ||
      !std::all_of(elements.begin(), elements.end(), platform::fileNameIsPlain)) {
    return fail(errorf("caminho inseguro no manifesto: %q", path));
  }
  return cleaned;
}

bool isLink(const std::filesystem::path& path) {
  std::error_code code;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, code));
}

bool foldersOverlap(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto resolved = [](const std::filesystem::path& path) {
    std::error_code code;
    std::filesystem::path real = std::filesystem::weakly_canonical(path, code);
    return code ? path.lexically_normal() : real;
  };
  const auto inside = [](const std::filesystem::path& inner, const std::filesystem::path& outer) {
    const std::filesystem::path relative = inner.lexically_relative(outer);
    return !relative.empty() && *relative.begin() != "..";
  };
  const std::filesystem::path first = resolved(a);
  const std::filesystem::path second = resolved(b);
  return inside(first, second) || inside(second, first);
}

std::filesystem::path joinBelow(const std::filesystem::path& directory, std::string_view relative) {
  std::string slashForm(relative);
  std::replace(slashForm.begin(), slashForm.end(), '\\', '/');
  // Cleaned as if rooted, ".." can't climb above the directory.
  const std::string below = cleanPath("/" + slashForm, '/');
  if (directory.empty()) {
    // Below the working directory, as a relative path.
    return pathFromText(below == "/" ? "." : below.substr(1)).make_preferred();
  }
  if (below == "/") {
    return pathFromText(cleanPath(pathText(directory), '/')).make_preferred();
  }
  return pathFromText(cleanPath(pathText(directory) + below, '/')).make_preferred();
}

}  // namespace launcher
