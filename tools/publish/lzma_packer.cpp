// Packing a file as an LZMA-alone stream on liblzma.

#include "tools/publish/lzma_packer.h"

#include <lzma.h>

#include <vector>

#include "base/scope_exit.h"
#include "base/text_format.h"
#include "platform/platform.h"

namespace launcher::publish {
namespace {

// Compresses one file of any length with two fixed buffers, hashing and counting the packed bytes
// as they are written. The size and digest returned therefore describe the target without reading
// it again. Work goes to a partial file that takes the target's name only after it has closed
// without error.
constexpr size_t kBufferSize = 256 * 1024;

struct LzmaStream {
  lzma_stream stream = LZMA_STREAM_INIT;
  ~LzmaStream() { lzma_end(&stream); }
};

}  // namespace

Result<PackedFile> packLzmaAlone(const std::filesystem::path& source, const std::filesystem::path& target,
                                 uint32_t preset) {
  auto input = platform::File::open(source, platform::OpenMode::kRead, 0);
  if (!input) return fail(input.error());
  if (auto created = platform::createDirectories(target.parent_path(), 0755); !created) return fail(created.error());
  const std::filesystem::path partial = target.string() + ".partial";
  auto output = platform::File::open(partial, platform::OpenMode::kTruncate, 0644);
  if (!output) return fail(output.error());
  // Covers every early return below. After the final rename the partial name no longer exists, so
  // the removal then does nothing.
  ScopeExit removePartial([&partial] {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
  });

  LzmaStream lzma;
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, preset) || lzma_alone_encoder(&lzma.stream, &options) != LZMA_OK) {
    return fail(errorf("lzma: could not start the encoder with preset %d", preset));
  }
  std::vector<char> in(kBufferSize);
  std::vector<char> out(kBufferSize);
  PackedFile packed;
  Sha256 hasher;
  lzma_action action = LZMA_RUN;
  lzma.stream.next_out = reinterpret_cast<uint8_t*>(out.data());
  lzma.stream.avail_out = out.size();
  while (true) {
    // Input is refilled only once the encoder has used it all, since the buffer is overwritten in
    // place. A read of zero bytes marks the end and switches to LZMA_FINISH, after which nothing
    // more is read. An empty source takes that switch on the first pass and still yields a
    // complete stream.
    if (lzma.stream.avail_in == 0 && action == LZMA_RUN) {
      auto count = input->read(in);
      if (!count) return fail(count.error());
      lzma.stream.next_in = reinterpret_cast<const uint8_t*>(in.data());
      lzma.stream.avail_in = *count;
      if (*count == 0) action = LZMA_FINISH;
    }
    const lzma_ret status = lzma_code(&lzma.stream, action);
    // Output is written when the buffer is full or the stream has ended; the last chunk is usually
    // a partial one. If 1000 bytes are used at the end, avail_out is 261144 and the chunk is
    // 262144 - 261144 = 1000 bytes.
    if (lzma.stream.avail_out == 0 || status == LZMA_STREAM_END) {
      const std::span<const char> chunk(out.data(), out.size() - lzma.stream.avail_out);
      if (auto written = output->write(chunk); !written) return fail(written.error());
      hasher.update(chunk);
      packed.size += static_cast<int64_t>(chunk.size());
      lzma.stream.next_out = reinterpret_cast<uint8_t*>(out.data());
      lzma.stream.avail_out = out.size();
    }
    if (status == LZMA_STREAM_END) break;
    if (status != LZMA_OK) return fail(errorf("lzma: encoding %s failed with code %d", source, int(status)));
  }
  // Closed before the rename, so an error that shows only on closing keeps the target's old
  // content in place.
  if (auto closed = output->close(); !closed) return fail(closed.error());
  std::error_code code;
  std::filesystem::rename(partial, target, code);
  if (code) return fail(systemError("rename", partial.string() + " " + target.string(), code));
  packed.digest = hasher.finish();
  return packed;
}

}  // namespace launcher::publish
