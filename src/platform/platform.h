#pragma once

// The seam between the portable launcher and the operating system. Each
// operating system has its own implementation folder; CMake picks one.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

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

// Whether two names of one folder's entries name the same entry (Linux:
// byte for byte; Windows: letter case ignored).
bool sameFileName(std::string_view a, std::string_view b);

// A form of a name (or a relative path) under which names the file system
// takes as the same are equal text.
std::string fileNameKey(std::string_view name);

// Whether the file system takes a name (one path element, UTF-8) this long.
bool fileNameFits(std::string_view name);

// Whether the system takes a name (one path element, UTF-8) as a plain file
// of that very name. Windows does not for device names ("CON", "nul",
// "COM1", "aux.txt"), names that end in a dot or a space (it strips them),
// and ':' (a drive or an alternate data stream), nor for <>"|?*.
bool fileNameIsPlain(std::string_view name);

// Whether this user may create, rename and remove entries of the folder.
bool canWriteFolder(const std::filesystem::path& folder);

// Renames a file or folder, replacing a file at `to`. On Windows the move is
// written through to disk before it returns (MoveFileExW, write-through).
std::error_code renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// What a file operation's failure says of other programs: kHeld when
// another program has the file open (Windows: a sharing or lock
// violation), kMaybeHeld when it may have (access denied: a scanner
// holding a file being deleted, or a plain lack of rights), kNone
// otherwise; such a hold usually ends within a second. Always kNone on
// Linux, whose renames don't wait for readers.
enum class FileHold { kNone, kHeld, kMaybeHeld };
FileHold holdBehind(std::error_code code);

// The names of the programs that have the file open, as far as the system
// can tell (Windows' Restart Manager); none where it can't.
std::vector<std::string> programsHolding(const std::filesystem::path& path);

// Removes a file, a link (never what it points to) or an empty folder; a
// missing entry is errc::no_such_file_or_directory.
std::error_code removeEntry(const std::filesystem::path& path);

// Removes a folder and everything below it (links are removed, never
// followed), or a file; a missing path is no error.
std::error_code removeTree(const std::filesystem::path& path);

// Hides a file from the desktop's file views: the hidden attribute on
// Windows; on Linux a name that starts with "." is already hidden, so nothing.
Result<void> hideFile(const std::filesystem::path& path);

// Writes everything cached for the file system that holds the path to disk.
Result<void> syncFileSystem(const std::filesystem::path& path);

enum class OpenMode {
  kRead,       // read only
  kAppend,     // read and write, created if missing, every write at the end
  kTruncate,   // write only, created if missing, emptied
  kExclusive,  // write only, must not exist yet
  kContinue,   // write only, every write at the end; must exist and, on Linux, be no link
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
  // Puts what was written to the file on disk.
  Result<void> sync();
  Result<void> close();
  bool isOpen() const { return handle_ != kNoHandle; }
  const std::filesystem::path& path() const { return path_; }

 private:
  // A descriptor on Linux, a HANDLE on Windows.
  static constexpr std::intptr_t kNoHandle = -1;
  File(std::intptr_t handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_ = kNoHandle;
  std::filesystem::path path_;
};

// An exclusive lock on a file, shared by no other process and no other
// holder in this one, released when the object goes. The file is created
// (mode 0644) when missing; a link in its place is not followed.
class FileLock {
 public:
  // Fails at once, with std::errc::resource_unavailable_try_again, while another holds it.
  static Result<FileLock> acquire(const std::filesystem::path& path);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

// A file's bytes mapped into memory, unmapped when the object goes. Read:
// the whole file as it stands. Made: a new file (nothing may stand at its
// path, not even a link) exactly `size` bytes long
// whose blocks are reserved on disk first, so that a full disk fails here and
// never as a fault on a page written later. A file of no bytes maps nothing.
class MappedFile {
 public:
  static Result<MappedFile> openForReading(const std::filesystem::path& path);
  // The file's bytes as they are now, mapped so that another program
  // shrinking or rewriting the file meanwhile can't change them or fault
  // their reader (a mapped page past a new end is a SIGBUS on Linux). Linux:
  // a clone of the file, or an in-kernel copy, made at `scratch` (in the
  // same folder tree as the reader's other files) and unlinked at once, so
  // that nothing is left once it is unmapped. Windows: the file itself,
  // which no program can shrink while a view of it is mapped.
  static Result<MappedFile> snapshotForReading(const std::filesystem::path& path, const std::filesystem::path& scratch);
  static Result<MappedFile> create(const std::filesystem::path& path, uint64_t size, unsigned permissions);
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const char> bytes() const { return {static_cast<const char*>(address_), size_}; }
  // Only a made file's bytes may be written.
  std::span<char> writableBytes() {
    return writable_ ? std::span<char>(static_cast<char*>(address_), size_) : std::span<char>();
  }
  // Lets the pages of a file mapped for reading that lie wholly before
  // `offset` leave the process's memory; the file keeps them, and a read
  // there brings them back. A reader passing once through a large file
  // then holds only what lies ahead of it.
  void releaseBefore(size_t offset) const;
  // Writes a made file's pages back and unmaps; the file stays.
  Result<void> close();

 private:
  MappedFile(void* address, size_t size, bool writable, std::filesystem::path path)
      : address_(address), size_(size), writable_(writable), path_(std::move(path)) {}
  void* address_ = nullptr;
  size_t size_ = 0;
  bool writable_ = false;
  std::filesystem::path path_;
};

// --- hashing ---

using Sha256Digest = std::array<uint8_t, 32>;

// An incremental SHA-256 on the system's fastest engine (Linux: OpenSSL's,
// which uses the CPU's SHA instructions; Windows: CNG).
class Sha256Engine {
 public:
  Sha256Engine();
  ~Sha256Engine();
  Sha256Engine(const Sha256Engine&) = delete;
  Sha256Engine& operator=(const Sha256Engine&) = delete;

  void update(std::span<const char> bytes);
  // The digest of everything fed so far; the engine starts over afterwards.
  Sha256Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// --- HTTP ---

// The system's HTTP client, one hop at a time: platform/system_http.h.

// --- processes ---

// Starts the program with these arguments (the program name is added in
// front), sharing this process's standard output and error, working
// directory and environment; does not wait for it.
Result<void> startProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// Whether a program at this path, run from that folder, can be started at
// all: Windows' CreateProcessW takes neither past MAX_PATH (259 units for the
// program, 258 for the folder), whatever the file calls take. Always on Linux.
bool canStartProgramAt(const std::filesystem::path& program, const std::filesystem::path& workingDirectory);

// Starts a program found through the search path with these arguments
// (each passed as it is, never through a shell), sharing standard output and
// error; returns its process identifier without waiting for it.
Result<int64_t> startProgram(const std::string& name, const std::vector<std::string>& arguments);

// What the player asks the desktop to open.
enum class DesktopItem { kTextFile, kFolder };

// The program that opens it, given the path as its one argument (Linux:
// xdg-open for both; Windows: the system's notepad.exe for text and
// explorer.exe for a folder, by full path).
std::string desktopOpener(DesktopItem item);

// Collects a started program's end when it has come; true once it has.
bool reapIfEnded(int64_t pid);

// The process's environment, as "NAME=value" entries.
std::vector<std::string> environment();

// The program's arguments after its name, as UTF-8: argv on Linux; on
// Windows the wide command line, since argv there is in the ANSI code page.
std::vector<std::string> programArguments(int argc, char** argv);

// A started program whose standard output and error come back through pipes.
// Standard input is the null device; the child holds no other descriptor of
// this process and ignores SIGPIPE, so it outlives this process and its pipes.
struct ChildSpec {
  std::filesystem::path program;  // started with no arguments; its name on the command line is this path
  std::filesystem::path workingDirectory;
  std::vector<std::string> environment;
  std::function<void(std::string_view chunk)> onStdout;
  std::function<void(std::string_view chunk)> onStderr;
};

// How a child ended.
struct ChildExit {
  enum class Kind {
    kExited,     // code holds the exit status
    kSignaled,   // code holds the signal number
    kFailed,     // waiting or reading failed: error
    kAbandoned,  // the wait was stopped; the child runs on, unwatched
  };
  Kind kind = Kind::kExited;
  int code = 0;
  std::optional<Error> error;
};

class ChildProcess {
 public:
  // Starts the child. The outputs are read in chunks of up to 32 KiB by
  // waitForExit, on the thread that calls it.
  static Result<std::unique_ptr<ChildProcess>> start(const ChildSpec& spec);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int64_t pid() const;
  // Hands every chunk of output to its sink until both streams have ended
  // and the process has exited. A stop request ends the wait at once.
  ChildExit waitForExit(std::stop_token stop);

 private:
  struct State;
  explicit ChildProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// --- the game client's processes and windows ---

// A running process found by findClientProcesses.
struct ClientProcessInfo {
  int64_t pid = 0;
  bool hasWindow = false;
};

// Full path of the process's image, or empty text when it can't be read.
std::string queryProcessPath(int64_t pid);

// The running processes whose image is the given executable: same image
// name and same full path; a process whose path can't be read matches on
// its name. In the order the system lists them.
Result<std::vector<ClientProcessInfo>> findClientProcesses(const std::filesystem::path& executable);

// A top-level window, 0 for none.
using WindowId = uint64_t;

// The first visible top-level window without an owner that belongs to the
// process, or 0 (also when there is no display). Keeps nothing between calls.
WindowId windowForProcess(int64_t pid);

// Whether the process, or one it started, is connected to the Wayland
// compositor (WAYLAND_DISPLAY, as libwayland finds it): a client that draws
// through Wayland natively, whose windows windowForProcess can't see. The
// kernel's socket diagnostics tell which socket its own is connected to.
// Always false on Windows.
bool connectedToCompositor(int64_t pid);

// Whether the Wayland compositor lists a toplevel window whose app id
// names the program (its file name, or "<anything>.<name>", letter case
// ignored); nothing when no compositor is reached or it offers no list
// (wlroots compositors such as sway do, through
// wlr-foreign-toplevel-management; GNOME's and KDE's don't). The protocol
// names no process, so a window is matched by its app id alone. Always
// nothing on Windows.
std::optional<bool> compositorListsWindowOf(std::string_view program);

// Restores and raises the process's window and asks for it to become the
// active one; true when it then is.
bool bringClientWindowToFront(int64_t pid);

// Whether the process runs (exists and has not ended).
bool clientProcessExists(int64_t pid);

// Kills the process at once. A failure carries the system's code and text.
Result<void> stopClientProcess(int64_t pid);

// Whether a failed stop could not reach the process at all (it is gone, or
// can't be opened), as against a kill the system refused.
bool couldNotReachProcess(const Error& error);

// --- terminal ---

// Whether the stream is a terminal (progress bars are drawn only there).
bool isTerminal(std::FILE* stream);

// How many columns the terminal on the stream is wide; nothing when the stream is no terminal.
std::optional<size_t> terminalColumns(std::FILE* stream);

// Makes the system look for DLLs loaded by name in its own folder only,
// never in the program's or the working folder (Windows'
// SetDefaultDllDirectories; nothing to do on Linux). Called first thing in main.
void restrictLibrarySearch();

// Opens the null device on standard input, output or error where one is
// closed, so that the next file opened never takes its place (the log would
// then receive every line twice, or the messages meant for a terminal).
// Called first thing in main, before any other thread exists.
void openMissingStandardStreams();

// --- time ---

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  long utcOffsetSeconds = 0;
};

// The moment in the user's time zone.
LocalTime toLocalTime(std::chrono::system_clock::time_point moment);

}  // namespace launcher::platform
