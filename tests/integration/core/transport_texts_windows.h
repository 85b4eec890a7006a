#pragma once

// What the Windows build's HTTP client keeps in the log of its failures:
// the WinHTTP call that failed and the URL, then the system's text (Wine
// has none for WinHTTP's codes, only their numbers, so the tests stop
// before it). Redirects are followed by the launcher itself.
namespace launcher::test::transport_texts {

inline constexpr const char* kTooManyRedirects = "Maximum (10) redirects followed";
inline constexpr const char* kCannotConnect = "WinHttpSendRequest http://127.0.0.1:1/";
inline constexpr const char* kBadUrl = "WinHttpSendRequest http://[::1/: ";
inline constexpr const char* kStalled = "/drip/4000: ";

// WinHTTP under Wine takes a chunked body that the server cut off as whole;
// what it read is then refused by whoever reads it (a manifest as malformed).
inline constexpr bool kSeesACutChunkedBody = false;

}  // namespace launcher::test::transport_texts
