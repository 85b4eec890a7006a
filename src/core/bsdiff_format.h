#pragma once

// The layout of a bsdiff-style patch, shared by its writer (the publisher) and its reader.

#include <array>
#include <cstddef>
#include <cstdint>

namespace launcher::bsdiff {

// A patch is a header and three zstd frames, back to back:
//   "BSDIFFZ1", then as little-endian 64-bit numbers the made file's size
//   and the sizes of the first two frames;
//   the control frame: triples of little-endian signed 64-bit numbers
//     (add, copy, seek): `add` bytes of the difference stream are added to
//     the reference's bytes from the reference position on (bytes beyond the
//     reference add nothing), then `copy` bytes of the extra stream follow
//     as they are, then the reference position moves by `seek`;
//   the difference frame, then the extra frame (the rest of the patch).
// The difference stream, mostly zeros where the two files agree, has its
// zeros run-length coded: pairs of LEB128 numbers, a run of zeros and a
// count of bytes as they are, each pair followed by those bytes. (A zstd
// frame spends a few bytes on every 128 KiB of zeros, which would make a
// patch between two builds of a 90 MB program some kilobytes, where the
// differences themselves take a few hundred bytes.)
inline constexpr std::array<char, 8> kMagic{'B', 'S', 'D', 'I', 'F', 'F', 'Z', '1'};
inline constexpr size_t kHeaderSize = 32;
inline constexpr size_t kTripleSize = 24;
// The frames are read as streams: their windows bound what the reader holds.
inline constexpr int kLargestWindowLog = 23;

}  // namespace launcher::bsdiff
