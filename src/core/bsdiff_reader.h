#pragma once

// Applying a bsdiff-style patch (core/bsdiff_format.h), within bounds.

#include <span>

#include "base/error.h"

namespace launcher {

// Writes what `patch` makes of `reference` into `output`, which it must fill
// exactly. Fails, in words for the log, on a header of another size, a
// control step that reaches outside the output, a stream that ends early or
// runs on, and corrupt data. Holds a few MiB whatever the file's size.
Result<void> applyBsdiffPatch(std::span<const char> reference, std::span<const char> patch, std::span<char> output);

}  // namespace launcher
