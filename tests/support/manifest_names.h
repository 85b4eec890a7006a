#pragma once

#include <string>

#include "platform/platform.h"

namespace launcher::test {

// The manifests' names on the server for the system the tests run on.
inline const std::string kClientManifest = "client." + std::string(platform::osWord()) + ".json";
inline const std::string kAssetsManifest = "assets." + std::string(platform::osWord()) + ".json";

}  // namespace launcher::test
