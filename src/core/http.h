#pragma once

// HTTP GET as the launcher uses it: redirects followed and checked, a stall rule, a stop that ends a transfer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/http_failure.h"

namespace launcher {

// What the server answered, after every redirect.
struct HttpHead {
  long status = 0;
  // Code and reason phrase, "404 Not Found"; the standard phrase stands in
  // when the server sends none (HTTP/2 never does). The server's phrase is
  // escaped (no control character) and cut at 200 characters.
  std::string statusLine;
  std::optional<int64_t> contentLength;
  // The fields a resumed download needs, as the server sent them ("" for
  // none); a value over 256 bytes counts as none.
  std::string etag;
  std::string lastModified;
  std::string contentRange;
  std::string retryAfter;
};

// Receives the body of a 200 (or, for a range asked for, 206) response chunk by chunk; an error stops the transfer
// and becomes the request's error.
using BodySink = std::function<Result<void>(std::string_view chunk)>;

// A transfer that averages under this many bytes a second over the stall
// time is stalled: a trickle can't hold a run forever.
inline constexpr long kStallBytesPerSecond = 1024;

// What the player reads for a stalled transfer, on every system.
inline constexpr const char* kStalledText = "o servidor parou de enviar dados (menos de 1 KB/s por 60 segundos)";

struct HttpOptions {
  // Neither bounds a whole transfer: a download that keeps moving always completes.
  std::chrono::seconds connectTimeout{30};
  // Under stallBytesPerSecond for this long, waiting for the answer's head
  // included, fails the transfer.
  std::chrono::seconds stallTimeout{60};
  // The floor of that rule: kStallBytesPerSecond, or less for a transfer the player's own limit slows.
  long stallBytesPerSecond = kStallBytesPerSecond;
  // Called once, before the first body chunk of a 200 response (or after an empty one).
  std::function<Result<void>(const HttpHead&)> onHead;
  // A stop request aborts the transfer within about a second, whatever the server does.
  std::stop_token stop;
  // Certificates to trust instead of the system's store (a private test server); empty for the system's.
  std::string caFile;
  // Asks for the body from this byte on ("Range: bytes=N-"), and only while
  // the file is still the one `ifRange` names (an ETag or a Last-Modified
  // date; "" asks unconditionally). A 206 answer's body is then read like a
  // 200's; the caller checks its Content-Range.
  std::optional<int64_t> rangeFrom;
  std::string ifRange;
  // Asks for the body compressed (gzip, and zstd where the system's client
  // decodes it) and hands it to the sink decoded, for documents a server
  // may keep compressed copies of; packages and patches are compressed
  // already. A server that sends plain bytes is read as before.
  bool decodeContent = false;
};

// A plain GET with no headers of the launcher's own but a range asked for,
// redirects followed (at most 10, http and https only). Only http:// and https:// URLs are sent:
// anything else fails before any connection. A final status other than 200
// (or 206 for a range) is returned as a value as soon as its head has
// arrived: its body is never read. Transport failures are errors in the player's words, the transport's
// own text kept as their detail for the log (Error::logText). Safe to
// call from any number of threads at once.
Result<HttpHead> httpGet(const std::string& url, const BodySink& sink, const HttpOptions& options = {});

// The kind of transport failure an error of httpGet is (kOther for any
// other error): a caller tells a line's hiccup from a refusal with it.
platform::HttpFailure httpFailureOf(const Error& error);

// The player's error for a transport failure, the transport's words kept as
// its detail; httpFailureOf gives the kind back.
Error transportError(platform::HttpFailure kind, std::string detail);

// Every "#" becomes "%23", so that a file name holding one is requested
// whole instead of being cut at a fragment.
std::string escapeHashes(std::string_view url);

// A path of the installation (elements separated by "/") as it stands in a
// URL: every byte that can't stand in a path segment (space, controls, "%",
// "#", "?", bytes of UTF-8 names, ...) percent-encoded, "/" kept. A static
// server decodes it back to the name.
std::string encodeUrlPath(std::string_view path);

// The standard reason phrase of a status code, or "" for an unknown one.
std::string_view reasonPhrase(long status);

}  // namespace launcher
