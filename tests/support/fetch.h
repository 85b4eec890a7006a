#pragma once

#include <string>

#include "core/http.h"

namespace launcher::test {

// What an HTTP GET gave: its head or error, and the body the sink received.
struct Fetched {
  Result<HttpHead> head;
  std::string body;
};

inline Fetched fetch(const std::string& url, const HttpOptions& options = {}) {
  std::string body;
  auto head = httpGet(
      url,
      [&body](std::string_view chunk) -> Result<void> {
        body.append(chunk);
        return {};
      },
      options);
  return {std::move(head), std::move(body)};
}

}  // namespace launcher::test
