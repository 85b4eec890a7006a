#pragma once

#include <cctype>
#include <random>
#include <string>
#include <utility>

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

// A program and its rebuild: code whose 4-byte addresses all moved by the
// same amount, as a relinked program's do, with a few new pieces between.
inline std::pair<std::string, std::string> programAndRebuild(size_t records, unsigned seed) {
  std::mt19937 engine(seed);
  const std::string code = randomBytes(64 * 1024, seed + 1);
  std::string program, rebuild;
  const auto address = [](uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
    return bytes;
  };
  for (size_t i = 0; i < records; ++i) {
    const std::string instructions = code.substr(engine() % (code.size() - 12), 12);
    const uint32_t target = 0x400000 + engine() % 0x100000;
    program += instructions + address(target);
    rebuild += instructions + address(target + 0x1230);
    if (i % 5000 == 4999) rebuild += randomBytes(64, static_cast<unsigned>(i));
  }
  return {program, rebuild};
}

inline std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace launcher::test
