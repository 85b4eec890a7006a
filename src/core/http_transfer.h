#pragma once

// Between the portable HTTP client (http.cpp) and its transport, which CMake
// picks: libcurl on Linux, the system's WinHTTP on Windows.

#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"
#include "platform/platform.h"

namespace launcher {

// The transfer behind httpGet, once the URL's scheme has been checked.
Result<HttpHead> transferGet(const std::string& url, const BodySink& sink, const HttpOptions& options);

// Whether the body of an answer with this status goes to the sink: a 200,
// or a 206 when a range was asked for.
bool bodyIsRead(long status, const HttpOptions& options);

// The request header lines that ask for the options' range ("Range", "If-Range"); none without one.
std::vector<std::string> rangeHeaders(const HttpOptions& options);

// Takes the fields HttpHead keeps from header lines ("ETag: \"a1\"\r\n", one
// or many, each ended by a line end); other lines are passed over.
void readHeaderFields(HttpHead& head, std::string_view lines);

// "404 Not Found" from what follows the protocol on a status line; the
// standard phrase fills in when the server sent none ("HTTP/2 404 ").
std::string statusLineOf(long status, std::string_view sent);

// The status code at the start of what follows the protocol; 0 for none.
long statusCodeOf(std::string_view sent);

// What the player reads for a kind of transport failure.
std::string_view httpFailureText(platform::HttpFailure kind);

// Where a redirect from `from` to `location` (absolute, scheme-relative,
// host-relative or relative, as RFC 3986 resolves them) leads; a location
// with another scheme than http or https fails as kBadRedirect.
Result<std::string> redirectTarget(std::string_view from, std::string_view location);

}  // namespace launcher
