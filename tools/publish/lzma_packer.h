#pragma once

// Packing files as LZMA-alone streams.

#include <cstdint>
#include <filesystem>

#include "base/error.h"
#include "core/sha256.h"

namespace launcher::publish {

struct PackedFile {
  int64_t size = 0;
  Sha256Digest digest{};
};

// Compresses `source` into `target` as a classic LZMA-alone stream (the
// format the launcher unpacks), streamed through fixed buffers, and returns
// the packed size and digest. The target is written under a temporary name
// and renamed into place, so it is either whole or absent.
Result<PackedFile> packLzmaAlone(const std::filesystem::path& source, const std::filesystem::path& target,
                                 uint32_t preset);

}  // namespace launcher::publish
