// The launcher's own process on Linux: its executable, starting programs, the desktop's opener.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "platform/platform.h"

extern char** environ;

namespace launcher::platform {

namespace {

// Starts `program` (looked up in PATH when `search`) with the arguments after
// its own name; standard input is not shared, the new process reads nothing of ours.
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& arguments, bool search,
                    const char* operation) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int error = search ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, pointers.data(), environ)
                           : posix_spawn(&pid, program.c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return fail(systemError(operation, program, std::error_code(error, std::generic_category())));
  return pid;
}

}  // namespace

Result<void> startProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  auto started = spawn(program.string(), arguments, false, "fork/exec");
  if (!started) return fail(started.error());
  return {};
}

Result<int64_t> startProgram(const std::string& name, const std::vector<std::string>& arguments) {
  auto started = spawn(name, arguments, true, "exec:");
  if (!started) return fail(started.error());
  return static_cast<int64_t>(*started);
}

std::string desktopOpener(DesktopItem) { return "xdg-open"; }

bool canStartProgramAt(const std::filesystem::path&, const std::filesystem::path&) { return true; }

// The dynamic loader takes no library from the program's folder unless told to.
void restrictLibrarySearch() {}

bool reapIfEnded(int64_t pid) { return ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG) != 0; }

std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

}  // namespace launcher::platform
