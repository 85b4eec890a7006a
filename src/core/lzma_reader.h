#pragma once

// Reading an LZMA-alone stream as the file it packs.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "platform/platform.h"

namespace launcher {

// Streams the unpacked bytes of a classic LZMA-alone file (13-byte header:
// properties, dictionary size, unpacked size; then the compressed data).
class LzmaReader {
 public:
  // No header asks for more than this: a 13-byte header may name any dictionary size.
  static constexpr uint64_t kMemoryLimit = 128ull * 1024 * 1024;

  // Reads and checks the header; an invalid one (or one over the memory
  // limit) is an error before any unpacked byte is produced. Errors name
  // the file as `name` for the player, the decoder's words kept as their detail.
  static Result<LzmaReader> open(platform::File& source, std::string name);
  LzmaReader(LzmaReader&&) noexcept;
  LzmaReader& operator=(LzmaReader&&) noexcept;
  ~LzmaReader();

  // Up to bytes.size() unpacked bytes; 0 at the end of the stream. Corrupt
  // or truncated data is an error.
  Result<size_t> read(std::span<char> bytes);

 private:
  struct State;
  explicit LzmaReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace launcher
