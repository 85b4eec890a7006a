#pragma once

// Between the portable HTTP client (http.cpp) and its transport, which CMake
// picks: libcurl on Linux, the system's WinHTTP on Windows.

#include <string>
#include <string_view>

#include "core/http.h"

namespace launcher {

// The transfer behind httpGet, once the URL's scheme has been checked.
Result<HttpHead> transferGet(const std::string& url, const BodySink& sink, const HttpOptions& options);

// "404 Not Found" from what follows the protocol on a status line; the
// standard phrase fills in when the server sent none ("HTTP/2 404 ").
std::string statusLineOf(long status, std::string_view sent);

// The status code at the start of what follows the protocol; 0 for none.
long statusCodeOf(std::string_view sent);

}  // namespace launcher
