#pragma once

#include <cctype>
#include <string>

#include "core/sha256.h"

namespace launcher::test {

// How many times `part` occurs in `text`.
inline size_t countOf(const std::string& text, const std::string& part) {
  size_t found = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

inline std::string digestOf(const std::string& bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return digestText(hasher.finish());
}

inline std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace launcher::test
