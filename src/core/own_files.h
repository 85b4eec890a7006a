#pragma once

// The launcher's own names in the installation folder, in one place: the
// files it writes there, the copies it makes beside them while it replaces
// them, and its update area. The path guard refuses every one of them as a
// manifest entry, so a name added here is guarded by construction.

#include <string_view>

namespace launcher::own {

// The player's settings.
inline constexpr std::string_view kConfigFile = "config.toml";
// The cached copies of the last accepted manifests (never read back).
inline constexpr std::string_view kClientManifestCopy = "client.json";
inline constexpr std::string_view kAssetsManifestCopy = "assets.json";
// The newest release statement accepted, so that an older one is refused afterwards.
inline constexpr std::string_view kAcceptedReleaseFile = "release-accepted.json";
// Held while that record is read, compared and written, by every process on the installation.
inline constexpr std::string_view kAcceptedReleaseLock = "release-accepted.lock";
// The update area: staging, backup, the repair marker and the installation's lock.
inline constexpr std::string_view kUpdateFolder = ".launcher-update";
inline constexpr std::string_view kStagingFolder = "staging";
inline constexpr std::string_view kBackupFolder = "backup";
inline constexpr std::string_view kRepairMarker = "repair-required";
inline constexpr std::string_view kLockFile = "lock";

// What follows a file's name while it is replaced: the former copy kept
// until the new one is in place, the new one written whole before a rename,
// and a temporary copy (followed by a random number).
inline constexpr std::string_view kFormerSuffix = ".previous";
inline constexpr std::string_view kFreshSuffix = ".new";
// Beside the launcher's own executable while a self-update replaces it (as
// ".<name>.new" and ".<name>.old"): the build moved out.
inline constexpr std::string_view kReplacedSuffix = ".old";
inline constexpr std::string_view kTemporarySuffix = ".tmp-";

inline constexpr std::string_view kFiles[] = {kConfigFile, kClientManifestCopy, kAssetsManifestCopy,
                                              kAcceptedReleaseFile, kAcceptedReleaseLock};
inline constexpr std::string_view kCopySuffixes[] = {kFormerSuffix, kFreshSuffix, kTemporarySuffix};

}  // namespace launcher::own
