// Request URLs below the distribution server's base URL.

#include "core/server_address.h"

#include "core/http.h"

namespace launcher {

std::string ServerAddress::documentUrl(std::string_view name) const { return escapeHashes(base_ + std::string(name)); }

std::string ServerAddress::fileUrl(std::string_view url) const { return escapeHashes(base_ + encodeUrlPath(url)); }

}  // namespace launcher
