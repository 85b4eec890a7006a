#pragma once

// libcurl's words for the HTTP client's failures, as the Linux build reports them.
namespace launcher::test::transport_texts {

inline constexpr const char* kTooManyRedirects = "Maximum (10) redirects followed";
inline constexpr const char* kCannotConnect = "Failed to connect to 127.0.0.1 port 1";
inline constexpr const char* kBadUrl = "URL using bad/illegal format or missing URL";
inline constexpr const char* kStalled = "Operation too slow";

// A chunked body the server cut off is a failure of the transfer.
inline constexpr bool kSeesACutChunkedBody = true;

}  // namespace launcher::test::transport_texts
