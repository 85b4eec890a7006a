// Making a bsdiff-style patch: the reference's suffix array (libdivsufsort),
// the scan of the target for matches, and the three streams compressed by zstd.

#include "tools/publish/bsdiff_maker.h"

#include <divsufsort.h>

#include <algorithm>
#include <vector>

#include "base/text_format.h"
#include "core/bsdiff_format.h"
#include "core/patch_reader.h"
#include "tools/publish/zstd_frame.h"

namespace launcher::publish {
namespace {

using Bytes = std::string_view;

size_t matchLength(Bytes a, Bytes b) {
  const size_t limit = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < limit && a[i] == b[i]) ++i;
  return i;
}

// Whether `suffix` sorts before `wanted` over the bytes both have: compared
// up to their first difference only (memcmp of the whole length would read
// both to the end under a sanitizer, making the search quadratic).
bool sortsBefore(Bytes suffix, Bytes wanted) {
  const size_t common = matchLength(suffix, wanted);
  return common < std::min(suffix.size(), wanted.size()) &&
         static_cast<unsigned char>(suffix[common]) < static_cast<unsigned char>(wanted[common]);
}

// The longest match of the start of `wanted` among the reference's suffixes: its length and where it starts.
struct Match {
  size_t length = 0;
  size_t position = 0;
};

class SuffixSearch {
 public:
  SuffixSearch(Bytes reference, std::vector<saidx_t> suffixes)
      : reference_(reference), suffixes_(std::move(suffixes)) {}

  Match longest(Bytes wanted) const {
    size_t low = 0, high = suffixes_.size() - 1;
    while (high - low >= 2) {
      const size_t middle = low + (high - low) / 2;
      if (sortsBefore(reference_.substr(static_cast<size_t>(suffixes_[middle])), wanted)) {
        low = middle;
      } else {
        high = middle;
      }
    }
    const auto at = [this](size_t i) { return static_cast<size_t>(suffixes_[i]); };
    const size_t first = matchLength(reference_.substr(at(low)), wanted);
    const size_t second = matchLength(reference_.substr(at(high)), wanted);
    return first > second ? Match{first, at(low)} : Match{second, at(high)};
  }

 private:
  Bytes reference_;
  std::vector<saidx_t> suffixes_;
};

void appendLittleEndian(std::string& out, int64_t value) {
  auto bits = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i, bits >>= 8) out += static_cast<char>(bits & 0xff);
}

void appendNumber(std::string& out, uint64_t value) {
  do {
    const auto low = static_cast<char>(value & 0x7f);
    value >>= 7;
    out += static_cast<char>(low | (value != 0 ? 0x80 : 0));
  } while (value != 0);
}

// The difference stream with its zeros run-length coded as it is made
// (core/bsdiff_format.h). Fewer zeros than this inside a run of other bytes stay as they are.
class DifferenceWriter {
 public:
  explicit DifferenceWriter(std::string& out) : out_(out) {}

  void add(char byte) {
    if (literals_.empty()) {
      if (byte == 0) {
        ++zeros_;
      } else {
        literals_ += byte;
      }
      return;
    }
    literals_ += byte;
    trailingZeros_ = byte == 0 ? trailingZeros_ + 1 : 0;
    if (trailingZeros_ == kShortestRun) {
      literals_.resize(literals_.size() - kShortestRun);
      emit();
      zeros_ = kShortestRun;
    }
  }

  void finish() {
    if (zeros_ > 0 || !literals_.empty()) emit();
  }

 private:
  static constexpr size_t kShortestRun = 8;

  void emit() {
    appendNumber(out_, zeros_);
    appendNumber(out_, literals_.size());
    out_ += literals_;
    literals_.clear();
    zeros_ = 0;
    trailingZeros_ = 0;
  }

  std::string& out_;
  uint64_t zeros_ = 0;
  std::string literals_;
  size_t trailingZeros_ = 0;
};

// The control stream, written a step behind: a later step that makes
// nothing only moves the reference position, and is folded into the one
// before (only the first step may make nothing).
class StepWriter {
 public:
  struct Step {
    int64_t add = 0, copy = 0, seek = 0;
  };
  explicit StepWriter(std::string& out) : out_(out) {}

  void add(Step step) {
    if (hasPending_ && step.add + step.copy == 0) {
      pending_.seek += step.seek;
      return;
    }
    finish();
    pending_ = step;
    hasPending_ = true;
  }

  void finish() {
    if (!hasPending_) return;
    for (const int64_t value : {pending_.add, pending_.copy, pending_.seek}) appendLittleEndian(out_, value);
    hasPending_ = false;
  }

 private:
  std::string& out_;
  Step pending_;
  bool hasPending_ = false;
};

struct Streams {
  std::string control, difference, extra;
};

// The classic scan: at each place in the target, the longest exact match in
// the reference; a match is taken once it is clearly better (by more than
// eight bytes) than carrying on with the last one's offset. Between two
// taken matches, the last one is extended forward and the new one backward
// as far as they agree on more than half the bytes; what neither covers is
// extra bytes.
Streams scan(Bytes reference, Bytes target, const SuffixSearch& search) {
  Streams out;
  DifferenceWriter differences(out.difference);
  StepWriter steps(out.control);
  const auto oldSize = static_cast<int64_t>(reference.size());
  const auto newSize = static_cast<int64_t>(target.size());
  const auto agree = [&](int64_t oldAt, int64_t newAt) {
    return oldAt >= 0 && oldAt < oldSize && reference[static_cast<size_t>(oldAt)] == target[static_cast<size_t>(newAt)];
  };
  int64_t scanAt = 0, length = 0, position = 0;
  int64_t lastScan = 0, lastPosition = 0, lastOffset = 0;
  while (scanAt < newSize) {
    int64_t oldScore = 0;
    int64_t scored = scanAt += length;
    for (; scanAt < newSize; ++scanAt) {
      const Match match = search.longest(target.substr(static_cast<size_t>(scanAt)));
      length = static_cast<int64_t>(match.length);
      position = static_cast<int64_t>(match.position);
      for (; scored < scanAt + length; ++scored) {
        if (agree(scored + lastOffset, scored)) ++oldScore;
      }
      if ((length == oldScore && length != 0) || length > oldScore + 8) break;
      if (agree(scanAt + lastOffset, scanAt)) --oldScore;
    }
    if (length == oldScore && scanAt != newSize) continue;

    int64_t forward = 0;
    for (int64_t i = 0, same = 0, best = 0; lastScan + i < scanAt && lastPosition + i < oldSize;) {
      if (reference[static_cast<size_t>(lastPosition + i)] == target[static_cast<size_t>(lastScan + i)]) ++same;
      ++i;
      if (same * 2 - i > best * 2 - forward) {
        best = same;
        forward = i;
      }
    }
    int64_t backward = 0;
    if (scanAt < newSize) {
      for (int64_t i = 1, same = 0, best = 0; scanAt >= lastScan + i && position >= i; ++i) {
        if (reference[static_cast<size_t>(position - i)] == target[static_cast<size_t>(scanAt - i)]) ++same;
        if (same * 2 - i > best * 2 - backward) {
          best = same;
          backward = i;
        }
      }
    }
    if (lastScan + forward > scanAt - backward) {
      const int64_t overlap = (lastScan + forward) - (scanAt - backward);
      int64_t split = 0;
      for (int64_t i = 0, score = 0, best = 0; i < overlap; ++i) {
        if (target[static_cast<size_t>(lastScan + forward - overlap + i)] ==
            reference[static_cast<size_t>(lastPosition + forward - overlap + i)]) {
          ++score;
        }
        if (target[static_cast<size_t>(scanAt - backward + i)] ==
            reference[static_cast<size_t>(position - backward + i)]) {
          --score;
        }
        if (score > best) {
          best = score;
          split = i + 1;
        }
      }
      forward += split - overlap;
      backward -= split;
    }

    for (int64_t i = 0; i < forward; ++i) {
      differences.add(static_cast<char>(target[static_cast<size_t>(lastScan + i)] -
                                        reference[static_cast<size_t>(lastPosition + i)]));
    }
    const int64_t copied = (scanAt - backward) - (lastScan + forward);
    out.extra.append(target.substr(static_cast<size_t>(lastScan + forward), static_cast<size_t>(copied)));
    steps.add({forward, copied, (position - backward) - (lastPosition + forward)});
    lastScan = scanAt - backward;
    lastPosition = position - backward;
    lastOffset = position - scanAt;
  }
  differences.finish();
  steps.finish();
  return out;
}

// One frame, its window within what the reader holds; large streams on libzstd's workers.
Result<std::string> compressed(Bytes stream) {
  constexpr size_t kWorkersFrom = 16 * 1024 * 1024;
  return zstdFrame(stream,
                   FrameSettings{19, bsdiff::kLargestWindowLog, false, {}, workersFor(stream.size(), kWorkersFrom)});
}

}  // namespace

Result<std::string> makeBsdiffPatch(std::string_view reference, std::string_view target) {
  if (target.size() > kLargestPatchedFile || reference.size() > kLargestPatchedFile) {
    return fail(Error("bsdiff: a file over the patches' bound"));
  }
  Streams streams;
  if (reference.empty()) {
    if (!target.empty()) {
      appendLittleEndian(streams.control, 0);
      appendLittleEndian(streams.control, static_cast<int64_t>(target.size()));
      appendLittleEndian(streams.control, 0);
      streams.extra = target;
    }
  } else {
    std::vector<saidx_t> suffixes(reference.size());
    if (divsufsort(reinterpret_cast<const sauchar_t*>(reference.data()), suffixes.data(),
                   static_cast<saidx_t>(reference.size())) != 0) {
      return fail(Error("bsdiff: the suffix array could not be made"));
    }
    streams = scan(reference, target, SuffixSearch(reference, std::move(suffixes)));
  }
  std::string patch(bsdiff::kMagic.begin(), bsdiff::kMagic.end());
  auto control = compressed(streams.control);
  auto difference = compressed(streams.difference);
  auto extra = compressed(streams.extra);
  for (const auto* frame : {&control, &difference, &extra}) {
    if (!*frame) return fail(frame->error());
  }
  appendLittleEndian(patch, static_cast<int64_t>(target.size()));
  appendLittleEndian(patch, static_cast<int64_t>(control->size()));
  appendLittleEndian(patch, static_cast<int64_t>(difference->size()));
  patch += *control;
  patch += *difference;
  patch += *extra;
  return patch;
}

}  // namespace launcher::publish
