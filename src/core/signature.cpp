// Ed25519 signatures on libsodium, strict base64 and the trusted key list.

#include "core/signature.h"

#include <algorithm>
#include <mutex>

#include <sodium.h>

#include "base/text.h"
#include "base/text_format.h"
#include "core/sha256.h"

namespace launcher {
namespace {

// sodium_init picks its fastest code for the processor; the first call must
// not race another.
void initialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // It fails only without a random source, which verifying does not use.
    const int status = sodium_init();
    (void)status;
  });
}

template <size_t N>
std::optional<std::array<uint8_t, N>> decodeFixed(std::string_view text) {
  auto bytes = decodeStrictBase64(text);
  // The size check comes before the copy because `fixed` has room for exactly N bytes; a key of 31
  // or 33 bytes is refused, never padded or cut.
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<uint8_t, N> fixed{};
  std::copy(bytes->begin(), bytes->end(), fixed.begin());
  return fixed;
}

}  // namespace

bool verifySignature(const PublicKey& key, std::string_view message, const Signature& signature) {
  initialiseOnce();
  // libsodium returns 0 for a valid signature, hence the comparison.
  return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

std::optional<std::string> decodeStrictBase64(std::string_view text) {
  initialiseOnce();
  // Four characters carry three bytes, and the extra 3 covers a leftover group: the 44 characters
  // of a 32-byte key get 36 bytes of room, cut to 32 below.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at the first character it can't take and still reports
  // success, so the text counts as base64 only if `end` reached its last character.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

std::string encodeBase64(std::span<const uint8_t> bytes) {
  initialiseOnce();
  // The length libsodium gives includes a terminating zero: 45 for 32 bytes, 44 once it is
  // dropped.
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating zero
  return text;
}

std::string keyIdOf(const PublicKey& key) {
  const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
  return digestText(sha256Of(bytes)).substr(0, 16);
}

std::optional<PublicKey> parsePublicKey(std::string_view text) { return decodeFixed<32>(text); }

Result<TrustedKeys> parseTrustedKeys(std::string_view list) {
  TrustedKeys keys;
  while (!list.empty()) {
    // Without another ";" `find` gives npos, which becomes the list's size; the second `min` then
    // keeps `remove_prefix` within the text. "A;B" leaves "B", then nothing.
    const size_t end = std::min(list.find(';'), list.size());
    const std::string item = trimSpace(list.substr(0, end));
    list.remove_prefix(std::min(end + 1, list.size()));
    // Blank items are skipped, so a trailing ";" is harmless.
    if (item.empty()) continue;
    auto key = parsePublicKey(item);
    // One bad key fails the whole list instead of being dropped from it.
    if (!key) return fail(errorf("trusted key %q is not 32 bytes in standard base64", item));
    keys.push_back(*key);
  }
  return keys;
}

}  // namespace launcher
