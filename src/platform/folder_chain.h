#pragma once

// Creating a folder with its missing parents, shared by both systems' file
// layers: they differ only in how a path is asked about and made.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace launcher::platform {

enum class PathKind { kMissing, kFolder, kOther };

// Walks up from the folder to the deepest one that exists, then makes the
// missing ones downwards. The path is held once and cut in place with a
// terminating zero, so time and memory stay linear in its length however
// deep it goes (a walk that copied the parent per level was quadratic).
// `rootLength` is how much of the text is the root, never made; `kindOf`
// and `makeFolder` take a zero-terminated prefix; `notAFolder` names a
// prefix that exists and is not a folder.
template <class Char, class KindOf, class MakeFolder, class NotAFolder>
Result<void> createFolderChain(std::basic_string<Char> text, size_t rootLength, std::basic_string_view<Char> separators,
                               KindOf kindOf, MakeFolder makeFolder, NotAFolder notAFolder) {
  const auto isSeparator = [&](Char c) { return separators.find(c) != std::basic_string_view<Char>::npos; };
  while (text.size() > rootLength && isSeparator(text.back())) text.pop_back();
  text.push_back(Char(0));  // so that every prefix, the whole path too, can be cut at its end
  const auto withPrefix = [&](size_t end, auto action) {
    const Char kept = text[end];
    text[end] = Char(0);
    auto result = action(text.c_str());
    text[end] = kept;
    return result;
  };

  std::vector<size_t> missing;  // ends of the folders to make, deepest first
  size_t end = text.size() - 1;
  while (end > rootLength) {
    const PathKind kind = withPrefix(end, kindOf);
    if (kind == PathKind::kFolder) break;
    if (kind == PathKind::kOther) return fail(withPrefix(end, notAFolder));
    missing.push_back(end);
    while (end > rootLength && !isSeparator(text[end - 1])) --end;
    while (end > rootLength && isSeparator(text[end - 1])) --end;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (auto made = withPrefix(*it, makeFolder); !made) return made;
  }
  return {};
}

}  // namespace launcher::platform
