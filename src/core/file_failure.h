#pragma once

// The player's words for a file system failure.

#include "base/error.h"

namespace launcher {

// A file system failure (an error the platform made for a path) in the
// player's words: no room, no permission, a folder where a file goes, a file
// where a folder goes, or a file that could not be used; the system's own
// words stay its detail, which only the log writes. Any other error comes
// back as it is.
Error inPlayersWords(const Error& error);

}  // namespace launcher
