// Lexical path cleaning, as Go's path.Clean does it, for either separator.

#include "base/clean_path.h"

namespace launcher {
namespace {

// The clean of a path that has no volume name in front.
std::string cleanElements(std::string_view path, char separator, bool windowsRules) {
  const size_t n = path.size();
  if (n == 0) {
    return ".";
  }
  const bool rooted = path[0] == separator;
  std::string out;
  size_t r = 0;
  size_t dotdot = 0;  // where ".." can no longer be backtracked
  if (rooted) {
    out += separator;
    r = dotdot = 1;
  }
  const auto isSeparatorAt = [&](size_t i) { return i == n || path[i] == separator; };
  while (r < n) {
    if (path[r] == separator) {
      ++r;
    } else if (path[r] == '.' && isSeparatorAt(r + 1)) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && isSeparatorAt(r + 2)) {
      // With '/', "a/../b" cuts "a" from out and gives "b". In "../../a" nothing is left to cut,
      // so each ".." is kept and dotdot moves past it (2, then 5), which protects it from the next
      // one. At a root the ".." is dropped: "/.." gives "/".
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != separator) {
          --w;
        }
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) {
          out += separator;
        }
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) {
        out += separator;
      }
      // A ':' in what becomes the first element would turn a relative path
      // like a\..\c:x into the drive-relative c:x.
      if (windowsRules && out.empty() && r != 0) {
        for (size_t i = r; i < n && path[i] != separator; ++i) {
          if (path[i] == ':') {
            out += '.';
            out += separator;
            break;
          }
        }
      }
      for (; r < n && path[r] != separator; ++r) {
        out += path[r];
      }
    }
  }
  return out.empty() ? "." : out;
}

}  // namespace

bool isDriveName(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
}

std::string cleanPath(std::string_view path, char separator) {
  if (separator == '\\' && isDriveName(path)) {
    // "C:" becomes "C:.", the current folder of that drive, while "C:\a\.." becomes "C:\".
    const std::string rest = path.size() == 2 ? "." : cleanElements(path.substr(2), separator, true);
    return std::string(path.substr(0, 2)) + rest;
  }
  return cleanElements(path, separator, separator == '\\');
}

}  // namespace launcher
