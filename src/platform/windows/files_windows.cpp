// Files on Windows: extended-length paths, byte-range locks, write-through renames.

#include <algorithm>
#include <cctype>
#include <iterator>
#include <system_error>
#include <vector>

#include <windows.h>
// After windows.h, whose types it uses.
#include <restartmanager.h>

#include "base/path_text.h"
#include "platform/folder_chain.h"
#include "platform/platform.h"
#include "platform/windows/system_library.h"
#include "platform/windows/win32.h"

namespace launcher::platform {
namespace {

// A file operation's failure, about its path: the layers above put it in the player's words by it.
Error lastFileError(std::string_view operation, const std::string& path) {
  return win32::lastWindowsError(operation, path).withPath(path);
}

using win32::UniqueHandle;

// NTFS takes 255 UTF-16 units a name.
constexpr size_t kMaxNameUnits = 255;
// Every sharing right: a file another part of the launcher has open can
// still be read, renamed and deleted, as on Linux.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE asHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
// INVALID_HANDLE_VALUE becomes -1 here, the value FileLock uses for holding nothing.
std::intptr_t asInteger(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

struct OpenFlags {
  DWORD access;
  DWORD disposition;
};

// Append access without the right to write data puts each write at the file's end, wherever the
// file pointer stands. kAppend creates a missing file, while kContinue fails on one; kExclusive
// fails when the file is already there.
OpenFlags openFlags(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead: return {GENERIC_READ, OPEN_EXISTING};
    case OpenMode::kAppend: return {GENERIC_READ | FILE_APPEND_DATA, OPEN_ALWAYS};
    case OpenMode::kTruncate: return {GENERIC_WRITE, CREATE_ALWAYS};
    case OpenMode::kExclusive: return {GENERIC_WRITE, CREATE_NEW};
    case OpenMode::kContinue: return {FILE_APPEND_DATA, OPEN_EXISTING};
  }
  return {GENERIC_READ, OPEN_EXISTING};
}

std::wstring upperCase(std::wstring text) {
  if (!text.empty()) ::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

}  // namespace

// Compares UTF-16 units with letter case ignored and no regard to the user's language: "Data.BIN"
// and "data.bin" are the same name.
bool sameFileName(std::string_view a, std::string_view b) {
  const std::wstring wideA = win32::toWide(a);
  const std::wstring wideB = win32::toWide(b);
  return ::CompareStringOrdinal(wideA.data(), static_cast<int>(wideA.size()), wideB.data(),
                                static_cast<int>(wideB.size()), TRUE) == CSTR_EQUAL;
}

// Names that differ only in letter case share one key: "Readme.txt" and "README.TXT" both give
// "README.TXT".
std::string fileNameKey(std::string_view name) { return win32::toUtf8(upperCase(win32::toWide(name))); }

// The limit counts UTF-16 units, not the bytes of the UTF-8 name: an emoji of four bytes takes two
// units, an accented letter of two bytes only one.
bool fileNameFits(std::string_view name) { return win32::toWide(name).size() <= kMaxNameUnits; }

bool fileNameIsPlain(std::string_view name) {
  // Windows drops a dot or space at a name's end, so "save." would reach the file "save". The
  // folder names "." and ".." end in a dot and still pass; an empty name does not.
  if (name.empty() || name.back() == '.' || name.back() == ' ') return name == "." || name == "..";
  // The colon matters beyond being forbidden: "a.txt:b" would name a second stream inside a.txt.
  if (name.find_first_of(":<>\"|?*") != std::string_view::npos) return false;
  // A device name stays a device with any extension: "aux.txt" is AUX.
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (std::find(std::begin(kDevices), std::end(kDevices), stem) != std::end(kDevices)) return false;
  // "com1.log" has the stem "COM1" and is refused; "com10.log" has a stem of five characters and
  // passes.
  const bool numberedPort =
      stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' && stem[3] <= '9';
  return !numberedPort;
}

bool canWriteFolder(const std::filesystem::path& folder) {
  // Access rights on Windows are lists, not bits: try what the launcher will do.
  const std::filesystem::path probe = folder / (".write-probe-" + std::to_string(::GetCurrentProcessId()));
  // CREATE_NEW keeps the probe from touching a file that exists, and the process id in its name
  // keeps two launchers apart. Closing the handle on return deletes the probe.
  UniqueHandle file(::CreateFileW(win32::extendedPath(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  return static_cast<bool>(file);
}

// Hands the walk along the path to createFolderChain and supplies the Windows steps: look at a
// prefix, make a folder, report something else in its place. The unnamed argument has no effect
// here.
Result<void> createDirectories(const std::filesystem::path& path, unsigned) {
  const auto kindOf = [](const wchar_t* prefix) {
    const DWORD attributes = ::GetFileAttributesW(prefix);
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kFolder : PathKind::kOther;
  };
  const auto makeFolder = [](const wchar_t* prefix) -> Result<void> {
    // Another process can make the folder between the look and this call, so one that already
    // exists counts as made.
    if (!::CreateDirectoryW(prefix, nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return fail(lastFileError("CreateDirectoryW", win32::plainPathText(prefix)));
    }
    return {};
  };
  const auto notAFolder = [](const wchar_t* prefix) {
    return systemError("mkdir", win32::plainPathText(prefix), std::make_error_code(std::errc::not_a_directory));
  };
  std::wstring extended = win32::extendedPath(path);
  size_t rootLength = win32::extendedRootLength(extended);
  // When the extended form yields no root length, the path's own root is measured instead; for a
  // relative path such as "mods\a" that is 0 as well.
  if (rootLength == 0) rootLength = path.root_path().native().size();
  return createFolderChain(std::move(extended), rootLength, std::wstring_view(L"\\/"), kindOf, makeFolder, notAFolder);
}

std::error_code renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy,
  // which could be seen half written. Write-through returns only once the move is on disk.
  if (::MoveFileExW(win32::extendedPath(from).c_str(), win32::extendedPath(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {};
  }
  return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

FileHold holdBehind(std::error_code code) {
  // The numbers below mean something only as Windows codes: 32 is a sharing violation there, but a
  // broken pipe among the generic errno values.
  if (code.category() != std::system_category()) return FileHold::kNone;
  const auto value = static_cast<DWORD>(code.value());
  if (value == ERROR_SHARING_VIOLATION || value == ERROR_LOCK_VIOLATION) return FileHold::kHeld;
  // Access denied is ambiguous: missing rights give it, and so does deleting a program that is
  // running.
  return value == ERROR_ACCESS_DENIED ? FileHold::kMaybeHeld : FileHold::kNone;
}

// Asks the Restart Manager for the programs that use the file. An empty list can mean that nothing
// holds it or that the question failed, so it is no proof that the file is free.
std::vector<std::string> programsHolding(const std::filesystem::path& path) {
  // Loaded from the system folder, like every DLL that is not a Known DLL.
  static win32::SystemLibrary library(L"rstrtmgr.dll");
  using StartSession = DWORD WINAPI(DWORD*, DWORD, WCHAR*);
  using RegisterResources = DWORD WINAPI(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*, UINT, LPCWSTR*);
  using GetList = DWORD WINAPI(DWORD, UINT*, UINT*, RM_PROCESS_INFO*, DWORD*);
  using EndSession = DWORD WINAPI(DWORD);
  // The static lookups run once, at the first call, and have to come before complete() is asked.
  static StartSession* start = library.find("RmStartSession");
  static RegisterResources* registerResources = library.find("RmRegisterResources");
  static GetList* getList = library.find("RmGetList");
  static EndSession* end = library.find("RmEndSession");
  if (!library.complete()) return {};
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  // No session exists yet if this fails; from here on each path runs through end(session), so the
  // session is not left open.
  if (start(&session, 0, key) != ERROR_SUCCESS) return {};
  std::vector<std::string> names;
  // The Restart Manager matches plain full paths, not extended ones.
  const std::wstring file = std::filesystem::absolute(path).lexically_normal().wstring();
  LPCWSTR files[] = {file.c_str()};
  UINT needed = 0;
  UINT count = 0;
  DWORD reasons = 0;
  // With room for no entries, the first getList only counts: two holders give ERROR_MORE_DATA and
  // needed = 2. Without a holder it succeeds and the list stays empty.
  if (registerResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS &&
      getList(session, &needed, &count, nullptr, &reasons) == ERROR_MORE_DATA && needed > 0) {
    std::vector<RM_PROCESS_INFO> processes(needed);
    count = needed;
    // More programs may have opened the file since the count; the call then fails for lack of room
    // and no names are given.
    if (getList(session, &needed, &count, processes.data(), &reasons) == ERROR_SUCCESS) {
      // The call has set count to the entries it filled in, which can be fewer than the vector
      // holds.
      for (UINT i = 0; i < count; ++i) names.push_back(win32::toUtf8(processes[i].strAppName));
    }
  }
  end(session);
  return names;
}

Result<void> hideFile(const std::filesystem::path& path) {
  const std::wstring extended = win32::extendedPath(path);
  const DWORD attributes = ::GetFileAttributesW(extended.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(lastFileError("GetFileAttributesW", pathText(path)));
  // The call replaces the whole set of attributes, so the ones read above are kept and the hidden
  // bit is added.
  if (!::SetFileAttributesW(extended.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN)) {
    return fail(lastFileError("SetFileAttributesW", pathText(path)));
  }
  return {};
}

namespace {

std::error_code lastSystemError() {
  return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

// Windows has two codes for this: the last name is missing, or a folder on the way to it is.
bool isMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// A folder is removed with RemoveDirectoryW, a link to one too (which
// leaves what it points to), anything else with DeleteFileW.
std::error_code removeExtended(const std::wstring& extended, DWORD attributes) {
  const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
  if (folder ? ::RemoveDirectoryW(extended.c_str()) : ::DeleteFileW(extended.c_str())) return {};
  return lastSystemError();
}

// Depth first, on extended paths throughout: std::filesystem's own walk
// stops at MAX_PATH.
std::error_code removeTreeExtended(const std::wstring& extended, DWORD attributes) {
  const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
  // A link to a folder is not entered: walking it would delete the files of the folder it points
  // to. Only the link itself goes, below.
  if (folder && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW entry;
    HANDLE search =
        ::FindFirstFileExW((extended + L"\\*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return lastSystemError();
    std::error_code code;
    do {
      const std::wstring_view name = entry.cFileName;
      // Following "." or ".." would walk this folder or its parent again. The continue still runs
      // the loop's condition, so the search moves on to the next entry.
      if (name == L"." || name == L"..") continue;
      // The listing already brings each entry's attributes, so none has to be asked for again.
      code = removeTreeExtended(extended + L"\\" + entry.cFileName, entry.dwFileAttributes);
    } while (!code && ::FindNextFileW(search, &entry));
    ::FindClose(search);
    // The first failure ends the walk and leaves the rest in place. The search is closed before
    // this point, since its open handle could keep the folder from being removed.
    if (code) return code;
  }
  return removeExtended(extended, attributes);
}

}  // namespace

// Removes one entry without descending, so a folder that still has something in it fails. A
// missing entry is an error here, unlike in removeTree.
std::error_code removeEntry(const std::filesystem::path& path) {
  const std::wstring extended = win32::extendedPath(path);
  const DWORD attributes = ::GetFileAttributesW(extended.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Both Windows codes for a missing path become one portable code.
    return isMissing(::GetLastError()) ? std::make_error_code(std::errc::no_such_file_or_directory) : lastSystemError();
  }
  return removeExtended(extended, attributes);
}

std::error_code removeTree(const std::filesystem::path& path) {
  const std::wstring extended = win32::extendedPath(path);
  const DWORD attributes = ::GetFileAttributesW(extended.c_str());
  // A tree that is already gone counts as removed.
  if (attributes == INVALID_FILE_ATTRIBUTES) return isMissing(::GetLastError()) ? std::error_code() : lastSystemError();
  return removeTreeExtended(extended, attributes);
}

// Every rename of the launcher is write-through and every written file is
// flushed on its own, which is what syncing the file system gives on Linux;
// flushing a whole volume needs an administrator.
Result<void> syncFileSystem(const std::filesystem::path&) { return {}; }

// The source is left with kNoHandle, so its destructor closes nothing and the handle keeps a
// single owner.
File::File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) { other.handle_ = kNoHandle; }

File& File::operator=(File&& other) noexcept {
  // Moving a file onto itself would otherwise close the handle and then lose it.
  if (this != &other) {
    (void)close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = kNoHandle;
  }
  return *this;
}

// A failure to close is dropped here; a caller who needs to know of it calls close() first.
File::~File() { (void)close(); }

Result<File> File::open(const std::filesystem::path& path, OpenMode mode, unsigned) {
  const OpenFlags flags = openFlags(mode);
  HANDLE handle = ::CreateFileW(win32::extendedPath(path).c_str(), flags.access, kShareAll, nullptr, flags.disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(lastFileError("CreateFileW", pathText(path)));
  return File(asInteger(handle), path);
}

Result<void> File::write(std::span<const char> bytes) {
  while (!bytes.empty()) {
    // WriteFile counts in 32 bits, so a larger span goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes at least three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(asHandle(handle_), bytes.data(), chunk, &written, nullptr)) {
      return fail(lastFileError("WriteFile", pathText(path_)));
    }
    // Goes on after the bytes actually written, so a short write is continued, not lost.
    bytes = bytes.subspan(written);
  }
  return {};
}

// One call reads at most 1 GiB and may give fewer bytes than asked for; 0 means the end of the
// file, or an empty span.
Result<size_t> File::read(std::span<char> bytes) {
  DWORD count = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
  if (!::ReadFile(asHandle(handle_), bytes.data(), wanted, &count, nullptr)) {
    // A pipe whose writing end has closed reports this error; it is read as the end of the data.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return fail(lastFileError("ReadFile", pathText(path_)));
  }
  return static_cast<size_t>(count);
}

Result<void> File::sync() {
  if (!::FlushFileBuffers(asHandle(handle_))) return fail(lastFileError("FlushFileBuffers", pathText(path_)));
  return {};
}

Result<void> File::close() {
  if (handle_ == kNoHandle) return {};
  HANDLE handle = asHandle(handle_);
  // Cleared before the handle is closed, so that even after a failure a second close does nothing
  // and cannot hit a handle Windows has since given out again.
  handle_ = kNoHandle;
  if (!::CloseHandle(handle)) return fail(lastFileError("CloseHandle", pathText(path_)));
  return {};
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  // A reparse point in the lock's place is opened as itself, never followed.
  HANDLE handle = ::CreateFileW(win32::extendedPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(lastFileError("CreateFileW", pathText(path)));
  // Byte-range locks belong to the handle: a second holder in this process is refused too.
  OVERLAPPED whole{};
  // The range starts at offset 0 and spans 2^64 - 1 bytes; it may reach past the file's end, so an
  // empty file can be locked too. The call returns at once instead of waiting for the holder.
  if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
    // Read before CloseHandle, which can replace the last error.
    const DWORD code = ::GetLastError();
    ::CloseHandle(handle);
    // A lock held elsewhere gets a portable code of its own, so callers can tell it from a real
    // failure.
    if (code == ERROR_LOCK_VIOLATION) {
      return fail(
          systemError("LockFileEx", pathText(path), std::make_error_code(std::errc::resource_unavailable_try_again)));
    }
    return fail(win32::windowsError("LockFileEx", pathText(path), code).withPath(pathText(path)));
  }
  return FileLock(asInteger(handle));
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // Closing the old handle gives up the lock it held before the new one is taken over.
    if (handle_ != -1) ::CloseHandle(asHandle(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  // Closing the handle releases the lock; the lock file itself stays on disk.
  if (handle_ != -1) ::CloseHandle(asHandle(handle_));
}

}  // namespace launcher::platform
