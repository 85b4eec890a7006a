#pragma once

#include <string>

#include "platform/platform.h"

namespace launcher {

using Sha256Digest = platform::Sha256Digest;
// An incremental SHA-256: the platform's engine.
using Sha256 = platform::Sha256Engine;

// Digest text: 64 lower-case hexadecimal digits, high nibble first.
std::string digestText(const Sha256Digest& digest);

}  // namespace launcher
