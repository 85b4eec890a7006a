#pragma once

// Serving a folder on 127.0.0.1.

#include <atomic>
#include <filesystem>
#include <functional>

#include "base/error.h"

namespace launcher::publish {

// Serves the folder's files over HTTP on 127.0.0.1 only (never another
// interface) until `stop` becomes true. Port 0 lets the system choose;
// `listening` is told the port once requests are accepted.
Result<void> serveFolder(const std::filesystem::path& folder, int port, const std::function<void(int)>& listening,
                         const std::atomic<bool>& stop);

}  // namespace launcher::publish
