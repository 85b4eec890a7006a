#pragma once

#include <cctype>
#include <random>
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

// Bytes no compressor can shrink, the same for the same seed.
inline std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(engine());
  return bytes;
}

// Bytes like game data, which packing halves: random letters of sixteen.
inline std::string gameDataBytes(size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>('a' + engine() % 16);
  return bytes;
}

inline std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace launcher::test
