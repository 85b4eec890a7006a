#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/signature.h"

namespace launcher::publish {

// Checks every "release.<os>.json" of a published folder the way the
// launcher does, against `key` alone: the statement's signature, system and
// expiry; the manifests' and the launcher build's sizes and SHA-256 (and the
// launcher's .sha256); then every package the manifests list against its
// packed size and hash. Returns one line per statement; fails at the first fault.
Result<std::vector<std::string>> verifyDistribution(const std::filesystem::path& folder, const PublicKey& key);

}  // namespace launcher::publish
