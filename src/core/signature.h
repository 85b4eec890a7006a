#pragma once

// Ed25519, the one signature scheme releases are signed with (libsodium on
// every system), and the standard base64 keys and signatures travel in.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace launcher {

using PublicKey = std::array<uint8_t, 32>;
using Signature = std::array<uint8_t, 64>;
// The keys a build accepts releases from; none means releases are not checked.
using TrustedKeys = std::vector<PublicKey>;

// True when `signature` is `key`'s signature of exactly `message`.
bool verifySignature(const PublicKey& key, std::string_view message, const Signature& signature);

// The bytes of standard base64 with its padding; nothing for any other text
// (spaces, the URL alphabet, a missing or extra "=" all included).
std::optional<std::string> decodeStrictBase64(std::string_view text);
std::string encodeBase64(std::span<const uint8_t> bytes);

// How a signature names its key: 16 hexadecimal digits of the key's SHA-256.
// Only picks which trusted key to try; the signature alone proves anything.
std::string keyIdOf(const PublicKey& key);

// A key in base64 (32 bytes), or nothing.
std::optional<PublicKey> parsePublicKey(std::string_view text);

// The build's list, "<base64>;<base64>" ("" for none).
Result<TrustedKeys> parseTrustedKeys(std::string_view list);

}  // namespace launcher
