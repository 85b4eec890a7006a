#pragma once

// Making bsdiff-style patches (core/bsdiff_format.h), the kind that suits rebuilt programs.

#include <string>
#include <string_view>

#include "base/error.h"

namespace launcher::publish {

// A patch that turns `reference` into `target`: the classic bsdiff search
// (the reference's suffix array, matches extended approximately both ways,
// the differences of near matches and the bytes of no match as separate
// streams), each stream one zstd frame. Holds about five bytes per reference
// byte and two per target byte while it works.
Result<std::string> makeBsdiffPatch(std::string_view reference, std::string_view target);

}  // namespace launcher::publish
