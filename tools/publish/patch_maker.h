#pragma once

// Making patches from earlier versions of a file.

#include <string>
#include <string_view>

#include "base/error.h"

namespace launcher::publish {

// A patch that turns `reference` into `target` (the format core/patch_reader.h
// applies): one zstd frame with `reference` as its prefix, long-distance
// matching and a window that covers both, within what the launcher accepts.
Result<std::string> makePatch(std::string_view reference, std::string_view target);

}  // namespace launcher::publish
