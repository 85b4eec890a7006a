// bsdiff-style patches: made by the publisher, applied by the launcher, and
// every malformed one refused before it can write outside its file.

#include <gtest/gtest.h>
#include <zstd.h>

#include <optional>
#include <string>
#include <vector>

#include "core/bsdiff_format.h"
#include "core/bsdiff_reader.h"
#include "core/patch_reader.h"
#include "support/text.h"
#include "tools/publish/bsdiff_maker.h"
#include "tools/publish/patch_maker.h"

namespace launcher {
namespace {

// Applies the patch into a buffer of exactly the size asked for. That size is part of the check: a
// patch whose header states another one is refused.
Result<std::string> applied(const std::string& reference, const std::string& patch, size_t size) {
  std::string out(size, '\0');
  if (auto done = applyBsdiffPatch(reference, patch, out); !done) return fail(done.error());
  return out;
}

TEST(BsdiffPatch, RoundTripsWhateverTheTwoFilesAre) {
  const auto [program, rebuild] = test::programAndRebuild(20000, 3);
  const std::string data = test::gameDataBytes(300 * 1024, 4);
  std::string edited = data;
  // The insertion moves what follows by 15 bytes and the removal drops 5000 further on, so a patch
  // has to find the unchanged parts at new offsets.
  edited.insert(1000, "a few new bytes");
  edited.erase(200000, 5000);
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"", data},         {data, ""},      {data, data}, {data, edited},
      {program, rebuild}, {rebuild, program}, {data, program}, {"x", "xx"},
  };
  for (const auto& [reference, target] : cases) {
    auto patch = publish::makeBsdiffPatch(reference, target);
    ASSERT_TRUE(patch.has_value()) << patch.error().text();
    auto made = applied(reference, *patch, target.size());
    ASSERT_TRUE(made.has_value()) << reference.size() << " -> " << target.size() << ": " << made.error().text();
    // Compared inside EXPECT_TRUE so that a mismatch reports the two sizes and doesn't print whole
    // binary files.
    EXPECT_TRUE(*made == target) << reference.size() << " -> " << target.size();
  }
}

// The reason for the kind: a rebuilt program's moved addresses.
TEST(BsdiffPatch, FindsARebuiltProgramsMovedAddressesAndIsChosenForThem) {
  const auto [program, rebuild] = test::programAndRebuild(40000, 5);
  auto bsdiff = publish::makePatch(program, rebuild, {PatchKind::kBsdiff});
  auto zstd = publish::makePatch(program, rebuild, {PatchKind::kZstd});
  // The other kind is listed first, so getting bsdiff here shows that the order of the list
  // doesn't decide.
  auto chosen = publish::makePatch(program, rebuild, {PatchKind::kZstd, PatchKind::kBsdiff});
  ASSERT_TRUE(bsdiff && zstd && chosen);
  // The bsdiff patch must take less than a quarter of the zstd one's bytes.
  EXPECT_LT(bsdiff->bytes.size() * 4, zstd->bytes.size()) << bsdiff->bytes.size() << " against " << zstd->bytes.size();
  EXPECT_EQ(chosen->kind, PatchKind::kBsdiff);
  EXPECT_EQ(chosen->bytes, bsdiff->bytes);

  std::string out(rebuild.size(), '\0');
  ASSERT_TRUE(applyPatch(PatchKind::kBsdiff, program, chosen->bytes, out).has_value());
  EXPECT_TRUE(out == rebuild);
}

// Compresses into a buffer of the worst-case size, then cuts it to the length ZSTD_compress
// returns. Empty input still gives a real frame, which patches without extra bytes need.
std::string frame(const std::string& bytes) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3));
  return out;
}

// Lowest byte first, through an unsigned value, so negative numbers keep their two's complement
// bits: 10 gives 0a and seven zero bytes, and -1 gives eight ff bytes.
std::string littleEndian(int64_t value) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i)
    bytes[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint64_t>(value) >> (8 * i));
  return bytes;
}

// One control step: add bytes are made from the reference plus the differences, copy bytes are
// taken from the extra stream, and seek then moves the place in the reference.
struct Triple {
  int64_t add, copy, seek;
};

// A patch put together by hand, to say what the writer never would. The
// differences go as one run of bytes as they are (no zeros first) unless given coded.
std::string handMade(uint64_t size, const std::vector<Triple>& steps, const std::string& differences,
                     const std::string& extra, std::optional<std::string> coded = std::nullopt) {
  std::string control;
  for (const Triple& step : steps)
    control += littleEndian(step.add) + littleEndian(step.copy) + littleEndian(step.seek);
  if (!coded) {
    // The differences are coded as a count of zeros, a count of plain bytes, then those bytes.
    // This first byte says that no zeros come first.
    coded = std::string(1, '\0');
    // Writes the count in groups of seven bits, lowest first, with the top bit set while more
    // follow: 8 is the single byte 08, and 300 is ac 02. The test comes after the write, so a
    // count of zero still gets its byte.
    for (size_t count = differences.size();; count >>= 7) {
      *coded += static_cast<char>((count & 0x7f) | (count >= 0x80 ? 0x80 : 0));
      if (count < 0x80) break;
    }
    *coded += differences;
  }
  const std::string controlFrame = frame(control), differenceFrame = frame(*coded);
  // The header is the magic and three eight-byte numbers: the size of the file made and the
  // lengths of the first two frames. The extra frame has no length of its own and runs to the end
  // of the patch, so bytes appended there are reported against the extra stream.
  return std::string(bsdiff::kMagic.begin(), bsdiff::kMagic.end()) + littleEndian(static_cast<int64_t>(size)) +
         littleEndian(static_cast<int64_t>(controlFrame.size())) +
         littleEndian(static_cast<int64_t>(differenceFrame.size())) + controlFrame + differenceFrame + frame(extra);
}

TEST(BsdiffPatch, EveryMalformedPatchIsRefused) {
  const std::string reference = "abcdefgh";
  // The first step turns "abcd" into "bcde" by adding 1 to each byte, copies "XY", and moves from
  // 4 to 6 in the reference. The second turns "gh" into "hi" and makes its last two bytes past the
  // reference's eight.
  const std::string good = handMade(10, {{4, 2, 2}, {4, 0, 0}}, std::string(8, '\1'), "XY");
  // Beyond the reference's end the difference bytes stand alone.
  ASSERT_EQ(applied(reference, good, 10).value_or("refused"), std::string("bcdeXYhi\x01\x01", 10));
  // Most rows keep the rest of the patch consistent so that the named defect is the one met. In
  // the negative step, for example, -1 and 11 add up to the right 10 bytes, so a check of the sum
  // alone would let it through. The ten ff bytes hold 70 bits of number with no end.
  const struct {
    const char* label;
    std::string patch;
    size_t size;
    std::string message;
  } cases[] = {
      {"not a bsdiff patch", "BSDIFF40" + good.substr(8), 10, "the patch is not a bsdiff patch"},
      {"shorter than its header", good.substr(0, 20), 10, "the patch is not a bsdiff patch"},
      {"another size", good, 11, "the patch makes a file of another size than 11 bytes"},
      {"frames past its end", good.substr(0, 40), 10, "the patch's streams reach past its end"},
      {"a step past the end", handMade(10, {{4, 7, 0}}, std::string(4, '\1'), "1234567"), 10,
       "a step of the patch reaches outside the file"},
      {"a negative step", handMade(10, {{-1, 11, 0}}, "", std::string(11, 'x')), 10,
       "a step of the patch reaches outside the file"},
      {"a later step that makes nothing", handMade(10, {{4, 0, 0}, {0, 0, 1}, {6, 0, 0}}, std::string(10, '\1'), ""),
       10, "a step of the patch reaches outside the file"},
      {"a seek out of all reach", handMade(10, {{4, 0, int64_t{1} << 62}, {6, 0, 0}}, std::string(10, '\1'), ""), 10,
       "a step of the patch reaches outside the file"},
      {"too few steps", handMade(10, {{4, 2, 2}}, std::string(4, '\1'), "XY"), 10,
       "the patch's control stream ends early"},
      {"a difference stream that ends early", handMade(10, {{4, 2, 2}, {4, 0, 0}}, std::string(5, '\1'), "XY"), 10,
       "the patch's difference stream ends early"},
      {"an extra stream that runs on", handMade(10, {{4, 2, 2}, {4, 0, 0}}, std::string(8, '\1'), "XYZ"), 10,
       "the patch's extra stream runs on"},
      {"a step more than the file needs", handMade(10, {{4, 2, 2}, {4, 0, 0}, {1, 0, 0}}, std::string(9, '\1'), "XY"),
       10, "the patch's control stream runs on"},
      {"bytes after the last frame", good + "junk", 10, "the patch's extra stream"},
      {"an empty run",
       handMade(10, {{4, 2, 2}, {4, 0, 0}}, "", "XY", std::string("\0\0\x08", 3) + std::string(8, '\1')), 10,
       "the patch's difference stream holds an empty run"},
      {"a run longer than the steps use", handMade(10, {{4, 2, 2}, {4, 0, 0}}, "", "XY", std::string("\x09\0", 2)), 10,
       "the patch's difference stream runs on"},
      {"a number over 64 bits", handMade(10, {{4, 2, 2}, {4, 0, 0}}, "", "XY", std::string(10, '\xff')), 10,
       "holds a number over 64 bits"},
  };
  for (const auto& c : cases) {
    auto made = applied(reference, c.patch, c.size);
    ASSERT_FALSE(made.has_value()) << c.label;
    // Looks for the message inside the error, since the full text may say more around it.
    EXPECT_NE(made.error().text().find(c.message), std::string::npos) << c.label << ": " << made.error().text();
  }
}

TEST(PatchKind, OnlyTheKnownKindsAreRead) {
  // The empty name stands for zstd in both directions; the word "zstd" itself is refused, and so
  // is "bsdiff" in capitals.
  EXPECT_EQ(patchKindNamed(""), PatchKind::kZstd);
  EXPECT_EQ(patchKindNamed("bsdiff"), PatchKind::kBsdiff);
  for (const char* unknown : {"zstd", "BSDIFF", "courgette"}) EXPECT_FALSE(patchKindNamed(unknown)) << unknown;
  EXPECT_EQ(patchKindName(PatchKind::kBsdiff), "bsdiff");
  EXPECT_EQ(patchKindName(PatchKind::kZstd), "");
}

}  // namespace
}  // namespace launcher
