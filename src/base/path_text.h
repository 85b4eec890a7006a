#pragma once

// A path as UTF-8 text and back, the same on both systems.

#include <filesystem>
#include <string>
#include <string_view>

namespace launcher {

// A path as UTF-8 text, and back: the one way a path becomes text or comes
// from it. path.string() is the ANSI code page on Windows and mangles names
// outside it; these are UTF-8 on every system.
inline std::string pathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

inline std::filesystem::path pathFromText(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The path with text added to its last name: "a/b" and ".tmp" give "a/b.tmp".
inline std::filesystem::path withSuffix(std::filesystem::path path, std::string_view suffix) {
  path += pathFromText(suffix);
  return path;
}

}  // namespace launcher
