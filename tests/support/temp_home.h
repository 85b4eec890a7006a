#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace launcher::test {

// A fresh temporary folder that stands in for the user's home for the
// lifetime of the object: HOME points at it and the XDG folder variables
// are unset. Everything is restored and removed afterwards.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path configFolder(const std::string& appName = "ZentarvikLauncher") const;
  std::filesystem::path cacheFolder(const std::string& appName = "ZentarvikLauncher") const;

 private:
  std::filesystem::path path_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);

}  // namespace launcher::test
