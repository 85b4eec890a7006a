#pragma once

// Checking a published distribution.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/signature.h"

namespace launcher::publish {

// Fails, naming what is missing, when the installation's paths (client and
// assets together) lack what the launcher needs to start the client: the
// executable, init.lua, data and modules. Every player would install such a
// client and could never play it.
Result<void> checkStartable(const std::vector<std::string>& localFiles, std::string_view executable);

// Checks every "release.<os>.json" of a published folder the way the
// launcher does, against `key` alone: the statement's signature, product
// (`product`), system and expiry; the manifests' and the launcher build's sizes and SHA-256 (and the
// launcher's .sha256); that the client can start (checkStartable); then
// every package the manifests list against its packed size and hash. Returns one line per statement; fails at the first fault.
Result<std::vector<std::string>> verifyDistribution(const std::filesystem::path& folder, const PublicKey& key,
                                                    const std::string& product);

}  // namespace launcher::publish
