#pragma once

// The configuration store over config.toml.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "core/file_system.h"
#include "core/sync.h"

namespace launcher {

// A TOML date or time, kept in its TOML spelling so that it is written back as it was read.
struct ConfigDateTime {
  std::string toml;
  bool operator==(const ConfigDateTime&) const = default;
};

struct ConfigValue;
using ConfigTable = std::map<std::string, ConfigValue>;  // keys in lower case
using ConfigArray = std::vector<ConfigValue>;

struct ConfigValue {
  std::variant<std::string, int64_t, double, bool, ConfigDateTime, ConfigArray, ConfigTable> value;
  bool operator==(const ConfigValue&) const = default;
};

// The process's configuration store: one flat set of keys (hand-written
// tables kept as they are) read from and written to "config.toml". Key names
// are matched case-insensitively and held in lower case. The store has its
// own lock, so any thread may read, set and save. Its file is written
// through `fileSystem`, as every file change of the launcher is.
class ConfigStore {
 public:
  explicit ConfigStore(FileSystem& fileSystem = realFileSystem()) : fileSystem_(fileSystem) {}

  void setFile(std::filesystem::path file);
  std::filesystem::path file() const;

  // Replaces the store's content with the file's. On failure (missing,
  // unreadable, not valid TOML) the store is left empty.
  Result<void> read();

  // Writes every key to the file in the fixed form (see render), replacing
  // it whole with permission bits 0644; a file that already holds exactly
  // that text is left untouched.
  Result<void> write() const;

  // The fixed file form: plain keys sorted by byte order, one "key = value"
  // line each; then each table under its own header, its keys sorted the same way.
  std::string render() const;

  bool contains(const std::string& key) const;
  std::optional<ConfigValue> get(const std::string& key) const;
  std::optional<std::string> getString(const std::string& key) const;
  // Integers, and texts made only of decimal digits (with an optional sign).
  std::optional<int64_t> getInteger(const std::string& key) const;
  std::optional<bool> getBool(const std::string& key) const;

  void set(const std::string& key, ConfigValue value);

 private:
  std::string renderLocked() const LAUNCHER_REQUIRES(mutex_);

  FileSystem& fileSystem_;
  mutable Mutex mutex_;
  std::filesystem::path file_ LAUNCHER_GUARDED_BY(mutex_);
  ConfigTable values_ LAUNCHER_GUARDED_BY(mutex_);
};

}  // namespace launcher
