#pragma once

// Lexical path cleaning for a chosen separator.

#include <string>
#include <string_view>

namespace launcher {

// Lexical clean in the manner of the given separator: repeated separators
// collapsed, "." dropped, ".." resolved against the element before it; an
// empty result is ".". With '\\' a drive name ("C:") is kept in front.
std::string cleanPath(std::string_view path, char separator);

// Whether the path starts with a drive name: a letter and ':'.
bool isDriveName(std::string_view path);

}  // namespace launcher
