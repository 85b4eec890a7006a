// SHA-256 of bytes and of files, and digests as text.

#include "core/sha256.h"

#include <vector>

namespace launcher {
namespace {

constexpr size_t kHashBufferSize = 256 * 1024;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string digestText(const Sha256Digest& digest) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (uint8_t byte : digest) {
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 0x0F];
  }
  return text;
}

std::optional<Sha256Digest> parseDigestText(std::string_view text) {
  Sha256Digest digest{};
  // Checked before the loop, which reads two characters for each digest byte without testing the
  // length again.
  if (text.size() != digest.size() * 2) return std::nullopt;
  for (size_t i = 0; i < digest.size(); ++i) {
    const int high = hexValue(text[2 * i]);
    const int low = hexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The pair "a7" gives high 10 and low 7, so the byte is 10 * 16 + 7 = 167.
    digest[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return digest;
}

Sha256Digest sha256Of(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish();
}

Result<std::string> sha256OfFile(const std::filesystem::path& path) {
  auto file = platform::File::open(path, platform::OpenMode::kRead, 0);
  if (!file) {
    return fail(file.error());
  }
  Sha256 hasher;
  // One buffer a thread for all its files: a fresh one, zeroed, for each of
  // 200,000 small files cost more than hashing them.
  thread_local std::vector<char> buffer(kHashBufferSize);
  while (true) {
    auto count = file->read(buffer);
    if (!count) {
      return fail(count.error());
    }
    if (*count == 0) {
      break;
    }
    hasher.update(std::span<const char>(buffer.data(), *count));
  }
  return digestText(hasher.finish());
}

}  // namespace launcher
