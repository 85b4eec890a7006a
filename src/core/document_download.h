#pragma once

// Downloading a small document whole, with a size limit.

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>

#include "base/error.h"

namespace launcher {

// The whole body of a small document the launcher reads in memory (a
// manifest, a release statement). Fails, naming the document, on a transport
// error, a status other than 200 or a body over `limit` bytes (refused as it
// arrives, never held). The server may send it compressed: what is returned,
// and what the limit counts, are the decoded bytes.
Result<std::string> downloadDocument(const std::string& url, const std::string& name, size_t limit,
                                     std::stop_token stop = {});

// The same, handing the decoded bytes to `sink` as they arrive instead of
// keeping them; `sizeHint` hears the body's length when the server gives one.
Result<void> downloadDocumentInto(const std::string& url, const std::string& name, size_t limit,
                                  const std::function<void(std::string_view)>& sink,
                                  const std::function<void(size_t)>& sizeHint, std::stop_token stop = {});

}  // namespace launcher
