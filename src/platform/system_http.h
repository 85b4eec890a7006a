#pragma once

// One HTTP hop on the system's client: WinHTTP on Windows (the system's proxy
// and certificate store), libcurl on Linux. Redirects are the portable
// client's to follow (core/http_transport.cpp).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform/http_failure.h"
#include "platform/platform.h"

namespace launcher::platform {

// An answer's head: its code, the phrase the server sent ("" for none), the
// body's announced length, the Location it names ("" for none) and every
// header line as sent, each ended by CRLF.
struct SystemHttpHead {
  long status = 0;
  std::string phrase;
  std::optional<int64_t> length;
  std::string location;
  std::string headerLines;
};

struct SystemHttpRequest {
  std::string url;  // http:// or https:// only
  std::chrono::seconds connectTimeout{30};
  // Under stallBytesPerSecond on average for this long, the wait for the
  // answer's head included, fails the transfer as kStalled.
  std::chrono::seconds stallTimeout{60};
  int64_t stallBytesPerSecond = 1024;
  // A stop request ends the transfer, failing as kCancelled.
  std::stop_token stop;
  // Request header lines of the caller's own ("Range: bytes=10-").
  std::vector<std::string> headers;
  // Certificate authorities to trust instead of the system's (a test's own);
  // "" for the system's. Linux only: WinHTTP always takes the system's store.
  std::string caFile;
  // Asks the server for a compressed body (Accept-Encoding) and hands the
  // body on decoded; a body that does not decode fails as kInvalidAnswer.
  bool decodeContent = false;
  // Answers whether the body is read. No redirect is followed here.
  std::function<Result<bool>(const SystemHttpHead& head)> onHead;
  std::function<Result<void>(std::string_view chunk)> onBody;
};

struct HttpTransferError {
  HttpFailure kind = HttpFailure::kOther;
  Error error;  // the system's own words (or the caller's error, for kCaller)
};

// One GET with the system's client.
tl::expected<void, HttpTransferError> systemHttpGet(const SystemHttpRequest& request);

}  // namespace launcher::platform
