// The game client's processes found in /proc, and ended.

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/clean_path.h"
#include "platform/platform.h"

namespace launcher::platform {
namespace {

// The kernel cuts the Name: of /proc/PID/status to this many bytes.
constexpr size_t kStatusNameLength = 15;

std::filesystem::path procPath(int64_t pid, const char* entry) {
  return std::filesystem::path("/proc") / std::to_string(pid) / entry;
}

std::string readSmallFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The state letter of /proc/PID/stat ('Z' for a zombie), or 0 when unreadable.
char processState(int64_t pid) {
  const std::string stat = readSmallFile(procPath(pid, "stat"));
  const size_t end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? 0 : stat[end + 2];
}

std::string statusName(int64_t pid) {
  std::istringstream status(readSmallFile(procPath(pid, "status")));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Name:")) {
      const size_t start = line.find_first_not_of(" \t", 5);
      return start == std::string::npos ? std::string() : line.substr(start);
    }
  }
  return {};
}

std::optional<int64_t> numericName(const std::filesystem::path& entry) {
  const std::string name = entry.filename().string();
  if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoll(name);
}

}  // namespace

namespace {

// The process's image as the kernel names it ("" and the reason when it can't be read).
std::string imagePath(int64_t pid, std::error_code& code) {
  std::string path = std::filesystem::read_symlink(procPath(pid, "exe"), code).string();
  if (code) return {};
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

}  // namespace

std::string queryProcessPath(int64_t pid) {
  if (pid <= 0) return {};
  std::error_code code;
  return imagePath(pid, code);
}

Result<std::vector<ClientProcessInfo>> findClientProcesses(const std::filesystem::path& executable) {
  std::error_code code;
  std::filesystem::path absolute = std::filesystem::absolute(executable, code);
  if (code) absolute = executable;
  const std::string lexical = cleanPath(absolute.string(), '/');
  // The kernel names a process's image with every link resolved (a linked
  // ~/.config, say): so is the target before the two are compared.
  std::filesystem::path resolved = std::filesystem::weakly_canonical(lexical, code);
  const std::string target = code ? lexical : resolved.string();
  const std::string targetName = std::filesystem::path(target).filename().string();
  // A process that can't be read shows the name it was started by, links unresolved.
  const std::string startedName = std::filesystem::path(lexical).filename().string();

  std::vector<ClientProcessInfo> found;
  std::filesystem::directory_iterator entries("/proc", code);
  if (code) return fail(systemError("open", "/proc", code));
  for (; entries != std::filesystem::directory_iterator(); entries.increment(code)) {
    if (code) return fail(systemError("readdir", "/proc", code));
    const std::optional<int64_t> pid = numericName(entries->path());
    if (!pid || processState(*pid) == 'Z') continue;
    std::error_code unreadable;
    const std::string path = imagePath(*pid, unreadable);
    if (unreadable) {
      // Another user's process: only its name can be read, cut by the kernel.
      // A process on its way out (or a kernel thread) has no image left to
      // compare, and another client of that name may just be ending.
      if (unreadable != std::errc::permission_denied) continue;
      const std::string name = statusName(*pid);
      if (name != targetName.substr(0, kStatusNameLength) && name != startedName.substr(0, kStatusNameLength)) continue;
    } else if (std::filesystem::path(path).filename() != targetName || cleanPath(path, '/') != target) {
      continue;
    }
    found.push_back({*pid, windowForProcess(*pid) != 0});
  }
  return found;
}

bool clientProcessExists(int64_t pid) {
  if (pid <= 0) return false;
  const char state = processState(pid);
  return state != 0 && state != 'Z' && state != 'X';
}

Result<void> stopClientProcess(int64_t pid) {
  // 0 and negative numbers name process groups for kill(): never this one's.
  const std::error_code cause = pid <= 0 ? std::make_error_code(std::errc::no_such_process)
                                : ::kill(static_cast<pid_t>(pid), SIGKILL) != 0
                                    ? std::error_code(errno, std::generic_category())
                                    : std::error_code();
  if (cause) return fail(Error(describeErrorCode(cause), cause));
  return {};
}

bool couldNotReachProcess(const Error& error) { return error.is(std::errc::no_such_process); }

}  // namespace launcher::platform
