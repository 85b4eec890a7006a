// Streamed LZMA-alone decoding on liblzma, with a memory limit.

#include "core/lzma_reader.h"

#include <lzma.h>

#include <string>
#include <vector>

#include "base/text_format.h"

namespace launcher {
namespace {

// Unpacks an LZMA-alone stream piece by piece from an open file through liblzma. LzmaReader::open
// feeds the decoder the header alone, so a bad header or an excessive memory need fails before any
// data is read; read then refills the input buffer and runs the decoder until it has something to
// return. Both share one heap-allocated State with the stream, the buffer and the end flags, and
// both turn decoder codes into errors through lzmaError.
constexpr size_t kInputBufferSize = 64 * 1024;
constexpr size_t kHeaderSize = 13;

// The decoder's own words for a code, kept for the log.
std::string decoderText(lzma_ret code) {
  switch (code) {
    case LZMA_FORMAT_ERROR: return "lzma: invalid header";
    case LZMA_OPTIONS_ERROR: return "lzma: unsupported header options";
    case LZMA_MEMLIMIT_ERROR: return "lzma: the stream needs more memory than the 128 MiB allowed";
    case LZMA_MEM_ERROR: return "lzma: out of memory";
    case LZMA_DATA_ERROR: return "lzma: corrupt data";
    case LZMA_BUF_ERROR: return "lzma: unexpected end of stream";
    default: return textf("lzma: decoder error %d", static_cast<int>(code));
  }
}

// Codes other than the two memory ones share the "corrupt" text for the player; decoderText keeps
// them apart in the detail.
Error lzmaError(lzma_ret code, const std::string& name) {
  std::string text;
  switch (code) {
    case LZMA_MEMLIMIT_ERROR:
      text = textf("o arquivo compactado %q precisa de mais memoria do que os 128 MB permitidos", name);
      break;
    case LZMA_MEM_ERROR: text = textf("nao ha memoria livre suficiente para descompactar %q", name); break;
    default: text = textf("o arquivo compactado %q esta corrompido", name); break;
  }
  return Error(std::move(text)).withDetail(decoderText(code));
}

}  // namespace

struct LzmaReader::State {
  // Not owned: the file must outlive the reader.
  platform::File* source = nullptr;
  std::string name;
  lzma_stream stream = LZMA_STREAM_INIT;
  std::vector<uint8_t> input = std::vector<uint8_t>(kInputBufferSize);
  bool inputEnded = false;
  bool finished = false;
  // Runs on open's early returns too. LZMA_STREAM_INIT makes lzma_end valid even when the decoder
  // was never set up.
  ~State() { lzma_end(&stream); }
};

LzmaReader::LzmaReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Moving hands over the pointer and leaves State in place, so the stream's next_in still points
// into its buffer. These members are defined here because State must be complete.
LzmaReader::LzmaReader(LzmaReader&&) noexcept = default;
LzmaReader& LzmaReader::operator=(LzmaReader&&) noexcept = default;
LzmaReader::~LzmaReader() = default;

Result<LzmaReader> LzmaReader::open(platform::File& source, std::string name) {
  auto state = std::make_unique<State>();
  state->source = &source;
  state->name = std::move(name);
  const std::string& shown = state->name;
  if (lzma_ret code = lzma_alone_decoder(&state->stream, kMemoryLimit); code != LZMA_OK) {
    return fail(lzmaError(code, shown));
  }
  // Feed just the header: the decoder judges it before any data.
  size_t filled = 0;
  // One read may give fewer bytes than asked, so this gathers until all 13 are in; a file that
  // ends earlier is reported as truncated.
  while (filled < kHeaderSize) {
    auto count =
        source.read(std::span<char>(reinterpret_cast<char*>(state->input.data()) + filled, kHeaderSize - filled));
    if (!count) return fail(count.error());
    if (*count == 0) return fail(lzmaError(LZMA_BUF_ERROR, shown));
    filled += *count;
  }
  // With only the header fed no byte can come out, but the decoder needs room to try.
  uint8_t nothing[64];
  state->stream.next_in = state->input.data();
  state->stream.avail_in = kHeaderSize;
  state->stream.next_out = nothing;
  state->stream.avail_out = sizeof nothing;
  // LZMA_BUF_ERROR only means that no progress was possible without more input, which is no fault
  // at this point.
  if (lzma_ret code = lzma_code(&state->stream, LZMA_RUN); code != LZMA_OK && code != LZMA_BUF_ERROR) {
    return fail(lzmaError(code, shown));
  }
  if (state->stream.avail_in != 0 || state->stream.avail_out != sizeof nothing) {
    return fail(lzmaError(LZMA_FORMAT_ERROR, shown));
  }
  return LzmaReader(std::move(state));
}

Result<size_t> LzmaReader::read(std::span<char> bytes) {
  State& s = *state_;
  if (s.finished || bytes.empty()) return size_t{0};
  s.stream.next_out = reinterpret_cast<uint8_t*>(bytes.data());
  s.stream.avail_out = bytes.size();
  // Ends as soon as any byte comes out, so a call may return less than asked. It goes round again
  // while nothing has come out, because 0 would tell the caller that the stream has ended.
  while (s.stream.avail_out == bytes.size()) {
    if (s.stream.avail_in == 0 && !s.inputEnded) {
      auto count = s.source->read(std::span<char>(reinterpret_cast<char*>(s.input.data()), s.input.size()));
      if (!count) return fail(count.error());
      s.inputEnded = *count == 0;
      s.stream.next_in = s.input.data();
      s.stream.avail_in = *count;
    }
    // Once the source has ended, every call passes LZMA_FINISH. A truncated stream then makes no
    // progress and liblzma answers LZMA_BUF_ERROR, which ends the loop with an error.
    const lzma_ret code = lzma_code(&s.stream, s.inputEnded ? LZMA_FINISH : LZMA_RUN);
    if (code == LZMA_STREAM_END) {
      // Bytes produced together with the end are still returned; the next call gives 0.
      s.finished = true;
      break;
    }
    if (code != LZMA_OK) return fail(lzmaError(code, s.name));
  }
  return bytes.size() - s.stream.avail_out;
}

}  // namespace launcher
