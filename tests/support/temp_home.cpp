/*
 * Gives tests throwaway folders and small file helpers. TempHome also redirects the process's
 * environment, saving the old values in its constructor and putting them back in its destructor.
 * The environment belongs to the whole process, so overlapping homes must end in reverse order.
 */
#include "support/temp_home.h"

#include <stdlib.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace launcher::test {
namespace {

#ifdef _WIN32
void setenv(const char* name, const char* value, int) { _putenv_s(name, value); }
// On Windows, setting an empty value removes the variable.
void unsetenv(const char* name) { _putenv_s(name, ""); }

std::filesystem::path makeTempFolder() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto path = std::filesystem::temp_directory_path() / ("launcher-test-" + std::to_string(random()));
    // create_directory returns false for a folder that already exists, so a name in use leads to
    // another try.
    if (std::filesystem::create_directory(path)) return path;
  }
  throw std::runtime_error("no free temporary folder name");
}
#else
std::filesystem::path makeTempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "launcher-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so pattern then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  return pattern;
}
#endif

// Copies the value, since later changes to the environment may invalidate getenv's pointer. An
// unset variable stays distinct from an empty one.
std::optional<std::string> environmentValue(const char* name) {
  const char* value = getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

}  // namespace

TempHome::TempHome() : path_(makeTempFolder()) {
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    saved_.emplace_back(name, environmentValue(name));
    unsetenv(name);
  }
  setenv("HOME", path_.string().c_str(), 1);
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempHome::configFolder(const std::string& appName) const { return path_ / ".config" / appName; }

std::filesystem::path TempHome::cacheFolder(const std::string& appName) const { return path_ / ".cache" / appName; }

TempDir::TempDir() : path_(makeTempFolder()) {}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace launcher::test
