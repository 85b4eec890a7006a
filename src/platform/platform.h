#pragma once

// The seam between the portable launcher and the operating system. Each
// operating system has its own implementation folder; CMake picks one.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace launcher::platform {

// --- the running program and its folders ---

// Full path of the running executable.
Result<std::filesystem::path> executablePath();

// The user's roaming application-data folder (Windows: %AppData%; Linux:
// $XDG_CONFIG_HOME, else $HOME/.config).
Result<std::filesystem::path> roamingDataDirectory();

// The user's local application-data folder (Windows: %LocalAppData%; Linux:
// $XDG_CACHE_HOME, else $HOME/.cache).
Result<std::filesystem::path> localDataDirectory();

// The operating system and processor words used in server file names
// ("linux"/"windows", "amd64").
std::string_view osWord();
std::string_view processorWord();

// --- files ---

// Creates the folder and every missing parent with the given permission bits.
// An existing folder is success; an existing file is an error.
Result<void> createDirectories(const std::filesystem::path& path, unsigned mode);

enum class OpenMode {
  kRead,       // read only
  kAppend,     // read and write, created if missing, every write at the end
  kTruncate,   // write only, created if missing, emptied
  kExclusive,  // write only, must not exist yet
};

// An open file; closed when the object goes.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens with the permission bits used when the file is created.
  static Result<File> open(const std::filesystem::path& path, OpenMode mode, unsigned permissions);

  // Writes all bytes or fails with the system's error.
  Result<void> write(std::span<const char> bytes);
  // Reads up to bytes.size() bytes; 0 at the end of the file.
  Result<size_t> read(std::span<char> bytes);
  Result<void> close();
  bool isOpen() const { return handle_ >= 0; }
  const std::filesystem::path& path() const { return path_; }

 private:
  File(int handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
  int handle_ = -1;
  std::filesystem::path path_;
};

// --- processes ---

// Starts the program with these arguments (the program name is added in
// front), sharing this process's standard output and error, working
// directory and environment; does not wait for it.
Result<void> startProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// --- terminal ---

// Whether the stream is a terminal (progress bars are drawn only there).
bool isTerminal(std::FILE* stream);

// --- time ---

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  long utcOffsetSeconds = 0;
};

// The moment in the user's time zone.
LocalTime toLocalTime(std::chrono::system_clock::time_point moment);

}  // namespace launcher::platform
