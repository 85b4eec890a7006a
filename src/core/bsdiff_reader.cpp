// Applying a bsdiff-style patch: its three zstd frames read as streams, straight into the output.

#include "core/bsdiff_reader.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/text_format.h"
#include "core/bsdiff_format.h"

namespace launcher {
namespace {

struct FreeContext {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

uint64_t readLittleEndian(const char* bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// One frame read front to back into whatever the caller asks for, through a small buffer.
class FrameStream {
 public:
  FrameStream(std::string_view name, std::span<const char> frame)
      : name_(name), input_{frame.data(), frame.size(), 0}, buffer_(kBufferSize) {}

  Result<void> open() {
    context_.reset(ZSTD_createDCtx());
    if (!context_) return fail(Error("zstd could not make a decoder"));
    const size_t set = ZSTD_DCtx_setParameter(context_.get(), ZSTD_d_windowLogMax, bsdiff::kLargestWindowLog);
    if (ZSTD_isError(set)) return fail(errorf("zstd: %s", ZSTD_getErrorName(set)));
    return {};
  }

  // Exactly `out.size()` bytes, or a failure.
  Result<void> read(std::span<char> out) {
    while (!out.empty()) {
      if (begin_ == end_) {
        if (auto filled = fill(); !filled) return filled;
        if (begin_ == end_) return fail(errorf("the patch's %s stream ends early", name_));
      }
      const size_t taken = std::min(out.size(), end_ - begin_);
      std::memcpy(out.data(), buffer_.data() + begin_, taken);
      begin_ += taken;
      out = out.subspan(taken);
    }
    return {};
  }

  // A LEB128 number of at most 64 bits.
  Result<uint64_t> readNumber() {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      char byte = 0;
      if (auto read = this->read(std::span<char>(&byte, 1)); !read) return fail(read.error());
      value |= uint64_t{static_cast<unsigned char>(byte) & 0x7fu} << shift;
      if ((static_cast<unsigned char>(byte) & 0x80) == 0) return value;
    }
    return fail(errorf("the patch's %s stream holds a number over 64 bits", name_));
  }

  // The frame has ended, with nothing after it and nothing left to give.
  Result<void> finish() {
    if (begin_ == end_) {
      if (auto filled = fill(); !filled) return filled;
    }
    if (begin_ != end_ || input_.pos < input_.size) return fail(errorf("the patch's %s stream runs on", name_));
    if (!finished_) return fail(errorf("the patch's %s stream ends early", name_));
    return {};
  }

 private:
  static constexpr size_t kBufferSize = 64 * 1024;

  // Decodes the next bytes into the empty buffer; none once the frame has ended or its input ran out.
  Result<void> fill() {
    begin_ = end_ = 0;
    while (end_ == 0 && !finished_) {
      ZSTD_outBuffer out{buffer_.data(), buffer_.size(), 0};
      const size_t inputBefore = input_.pos;
      const size_t result = ZSTD_decompressStream(context_.get(), &out, &input_);
      if (ZSTD_isError(result)) {
        return fail(errorf("the patch's %s stream is corrupt: %s", name_, ZSTD_getErrorName(result)));
      }
      end_ = out.pos;
      finished_ = result == 0;
      if (end_ == 0 && input_.pos == inputBefore) break;  // the input ran out inside the frame
    }
    return {};
  }

  std::string_view name_;
  std::unique_ptr<ZSTD_DCtx, FreeContext> context_;
  ZSTD_inBuffer input_;
  std::vector<char> buffer_;
  size_t begin_ = 0, end_ = 0;
  bool finished_ = false;
};

struct Step {
  int64_t add, copy, seek;
};

Result<Step> readStep(FrameStream& control) {
  char bytes[bsdiff::kTripleSize];
  if (auto read = control.read(bytes); !read) return fail(read.error());
  return Step{static_cast<int64_t>(readLittleEndian(bytes)), static_cast<int64_t>(readLittleEndian(bytes + 8)),
              static_cast<int64_t>(readLittleEndian(bytes + 16))};
}

// Adds the reference's bytes from `from` on to `out`, where the reference has them.
void addReference(std::span<const char> reference, int64_t from, std::span<char> out) {
  const int64_t size = static_cast<int64_t>(reference.size());
  const int64_t begin = std::clamp<int64_t>(-from, 0, static_cast<int64_t>(out.size()));
  const int64_t end = std::clamp<int64_t>(size - from, begin, static_cast<int64_t>(out.size()));
  auto* target = reinterpret_cast<unsigned char*>(out.data());
  const auto* source = reinterpret_cast<const unsigned char*>(reference.data());
  for (int64_t i = begin; i < end; ++i) target[i] = static_cast<unsigned char>(target[i] + source[from + i]);
}

// The difference stream under its run-length layer: what is added to the
// reference's bytes, written straight into the output.
class Differences {
 public:
  explicit Differences(FrameStream& frame) : frame_(frame) {}

  // out = the reference's bytes from `from` on (none beyond it) plus the next out.size() differences.
  Result<void> addTo(std::span<const char> reference, int64_t from, std::span<char> out) {
    while (!out.empty()) {
      if (zeros_ == 0 && literals_ == 0) {
        auto zeros = frame_.readNumber();
        if (!zeros) return fail(zeros.error());
        auto literals = frame_.readNumber();
        if (!literals) return fail(literals.error());
        if (*zeros == 0 && *literals == 0) return fail(Error("the patch's difference stream holds an empty run"));
        zeros_ = *zeros;
        literals_ = *literals;
      }
      const bool zero = zeros_ > 0;
      const size_t taken = static_cast<size_t>(std::min<uint64_t>(out.size(), zero ? zeros_ : literals_));
      const auto piece = out.first(taken);
      if (zero) {
        std::fill(piece.begin(), piece.end(), '\0');
        zeros_ -= taken;
      } else {
        if (auto read = frame_.read(piece); !read) return read;
        literals_ -= taken;
      }
      addReference(reference, from, piece);
      from += static_cast<int64_t>(taken);
      out = out.subspan(taken);
    }
    return {};
  }

  // Every run was used up.
  Result<void> finish() {
    if (zeros_ != 0 || literals_ != 0) return fail(Error("the patch's difference stream runs on"));
    return frame_.finish();
  }

 private:
  FrameStream& frame_;
  uint64_t zeros_ = 0, literals_ = 0;
};

}  // namespace

Result<void> applyBsdiffPatch(std::span<const char> reference, std::span<const char> patch, std::span<char> output) {
  if (patch.size() < bsdiff::kHeaderSize || !std::equal(bsdiff::kMagic.begin(), bsdiff::kMagic.end(), patch.begin())) {
    return fail(Error("the patch is not a bsdiff patch"));
  }
  const uint64_t made = readLittleEndian(patch.data() + 8);
  const uint64_t controlSize = readLittleEndian(patch.data() + 16);
  const uint64_t differenceSize = readLittleEndian(patch.data() + 24);
  if (made != output.size()) return fail(errorf("the patch makes a file of another size than %d bytes", output.size()));
  const uint64_t frames = patch.size() - bsdiff::kHeaderSize;
  if (controlSize > frames || differenceSize > frames - controlSize) {
    return fail(Error("the patch's streams reach past its end"));
  }
  const auto body = patch.subspan(bsdiff::kHeaderSize);
  FrameStream control("control", body.subspan(0, controlSize));
  FrameStream difference("difference", body.subspan(controlSize, differenceSize));
  FrameStream extra("extra", body.subspan(controlSize + differenceSize));
  for (FrameStream* stream : {&control, &difference, &extra}) {
    if (auto opened = stream->open(); !opened) return opened;
  }
  Differences differences(difference);

  // The reference position stays within this distance of the reference, so
  // that no sum of seeks can overflow.
  const int64_t reach = static_cast<int64_t>(reference.size()) + static_cast<int64_t>(output.size()) + 1;
  int64_t position = 0;
  size_t written = 0;
  for (bool first = true; written < output.size(); first = false) {
    auto step = readStep(control);
    if (!step) return fail(step.error());
    const uint64_t room = output.size() - written;
    // Only the first step may make nothing: it moves the reference position to the first match.
    const bool idle = step->add == 0 && step->copy == 0;
    if (step->add < 0 || step->copy < 0 || (idle && !first) || static_cast<uint64_t>(step->add) > room ||
        static_cast<uint64_t>(step->copy) > room - static_cast<uint64_t>(step->add) || step->seek < -reach ||
        step->seek > reach) {
      return fail(Error("a step of the patch reaches outside the file"));
    }
    const auto added = output.subspan(written, static_cast<size_t>(step->add));
    if (auto read = differences.addTo(reference, position, added); !read) return read;
    written += added.size();
    position += step->add;
    const auto copied = output.subspan(written, static_cast<size_t>(step->copy));
    if (auto read = extra.read(copied); !read) return read;
    written += copied.size();
    position += step->seek;
    if (position < -reach || position > reach) return fail(Error("a step of the patch reaches outside the file"));
  }
  if (auto finished = control.finish(); !finished) return finished;
  if (auto finished = differences.finish(); !finished) return finished;
  return extra.finish();
}

}  // namespace launcher
