#pragma once

// The transport's own words for the HTTP client's failures, as each build's
// transport reports them (the player's words are the same on both).
#ifdef _WIN32
#include "integration/core/transport_texts_windows.h"
#else
#include "integration/core/transport_texts_linux.h"
#endif
