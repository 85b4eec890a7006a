/*
 * Starts child programs with fork and exec and collects their output through pipes. Both ways of
 * running a program share spawn for the start and decodeStatus for the result. runProcess stays
 * until the child has ended, while BackgroundProcess keeps the pid and the pipe's read end and
 * remembers the exit status once it has it.
 */
#include "support/run_process.h"

#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace launcher::test {
namespace {

// Changed names are left out of the copy first and then added with their new values, so no name
// appears twice. With HOME=/a inherited, {HOME: nullopt, X: "1"} drops HOME and adds X=1.
std::vector<std::string> buildEnvironment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    if (!changes.contains(name)) {
      result.push_back(text);
    }
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      result.push_back(name + "=" + *value);
    }
  }
  return result;
}

// The pointers lead into the caller's strings, which must stay alive and unchanged while the
// result is used. The closing null is how exec finds the end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) {
    result.push_back(text.data());
  }
  result.push_back(nullptr);
  return result;
}

}  // namespace

namespace {

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& environment,
            int stdoutFd, int stderrFd, const std::string& workingDirectory = {}) {
  // Built before the fork: in a process with several threads, the child could wait forever on an
  // allocator lock that another thread held at that moment.
  std::vector<std::string> arguments = argv;
  std::vector<std::string> variables = buildEnvironment(environment);
  std::vector<char*> argumentPointers = pointers(arguments);
  std::vector<char*> variablePointers = pointers(variables);
  const pid_t pid = fork();
  if (pid == 0) {
    const int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, STDIN_FILENO);
    // The copies made by dup2 stay open across exec, while the pipe's own descriptors close by
    // O_CLOEXEC.
    dup2(stdoutFd, STDOUT_FILENO);
    if (stderrFd >= 0) dup2(stderrFd, STDERR_FILENO);
    // 126 tells a folder that could not be entered from 127, a program that could not be started.
    // _exit skips the exit handlers and buffered output inherited from the test.
    if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(126);
    execvpe(argumentPointers[0], argumentPointers.data(), variablePointers.data());
    _exit(127);
  }
  return pid;
}

// An exit with 3 gives 3; an end by SIGTERM (15) gives 143.
int decodeStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::optional<std::string>>& environment) {
  int outPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_ = spawn(argv, environment, outPipe[1], -1);
  // While the parent held this write end, reading would never reach the end of the output.
  close(outPipe[1]);
  out_ = outPipe[0];
}

BackgroundProcess::~BackgroundProcess() {
  stop(SIGTERM);
  close(out_);
}

// Bytes after the newline stay in pending_ for the next call: "ab\ncd" returns "ab" and keeps
// "cd". The timeout starts anew with each poll.
std::optional<std::string> BackgroundProcess::readLine(int timeoutMs) {
  while (true) {
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    pollfd fd{out_, POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) <= 0) {
      return std::nullopt;
    }
    char buffer[4096];
    const ssize_t count = read(out_, buffer, sizeof buffer);
    if (count <= 0) {
      return std::nullopt;
    }
    pending_.append(buffer, static_cast<size_t>(count));
  }
}

int BackgroundProcess::wait() {
  // A child can be waited for only once, so the first status is kept for later calls.
  if (!status_) {
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = decodeStatus(status);
  }
  return *status_;
}

std::optional<int> BackgroundProcess::waitFor(std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!status_) {
    int status = 0;
    // WNOHANG returns 0 while the child runs. A deadline of 0 therefore checks once and does not
    // sleep.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = decodeStatus(status);
    } else if (std::chrono::steady_clock::now() >= until) {
      return std::nullopt;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return *status_;
}

int BackgroundProcess::stop(int signal) {
  // Once the child has been waited for, its pid may belong to another process, so no signal is
  // sent.
  if (!status_) {
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = decodeStatus(status);
  }
  return *status_;
}

ProcessOutput runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& environment,
                         const std::string& workingDirectory) {
  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = spawn(argv, environment, outPipe[1], errPipe[1], workingDirectory);
  close(outPipe[1]);
  close(errPipe[1]);

  ProcessOutput output;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&output.out, &output.err};
  int open = 2;
  // Both pipes are drained together, as a child blocked on a full one would never finish the
  // other.
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      char buffer[4096];
      const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
      if (count <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so a finished pipe no longer wakes the loop.
        fds[i].fd = -1;
        --open;
      } else {
        sinks[i]->append(buffer, static_cast<size_t>(count));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  output.exitStatus = decodeStatus(status);
  return output;
}

}  // namespace launcher::test
