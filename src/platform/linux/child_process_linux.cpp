// The started child process on Linux: pipes, its own session, its wait.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/platform.h"

extern char** environ;

namespace launcher::platform {
namespace {

constexpr size_t kChunkSize = 32 * 1024;

std::error_code errnoCode(int value) { return std::error_code(value, std::generic_category()); }

// A descriptor closed when the holder goes.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    // The other holder is emptied before this one closes its own, so moving an object onto itself
    // keeps the descriptor open.
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Descriptor read;
  Descriptor write;
};

Result<Pipe> makePipe() {
  int fds[2];
  // Close-on-exec keeps these ends out of any program started elsewhere, and lets a successful
  // exec close the report pipe. The copies dup2 makes on the standard streams do not inherit the
  // flag, so those survive.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(systemError("pipe", "", errnoCode(errno)));
  return Pipe{Descriptor(fds[0]), Descriptor(fds[1])};
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void becomeChild(const char* program, char* const* argv, char* const* envp, const char* workingDirectory,
                              int stdoutFd, int stderrFd, int reportFd) {
  // A session of its own: a Ctrl-C in the launcher's terminal is not the client's.
  setsid();
  // The signal mask passes through both fork and exec, so signals blocked in the calling thread
  // would stay blocked in the new program.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // A write to a pipe whose reader (the launcher) has gone fails instead of killing the client.
  signal(SIGPIPE, SIG_IGN);
  int error = 0;
  const int nullFd = open("/dev/null", O_RDONLY);
  if (nullFd < 0 || dup2(nullFd, STDIN_FILENO) < 0 || dup2(stdoutFd, STDOUT_FILENO) < 0 ||
      dup2(stderrFd, STDERR_FILENO) < 0) {
    error = errno;
  } else if (chdir(workingDirectory) != 0) {
    error = errno;
  } else {
    // Nothing of the launcher's leaks into the client but the report pipe,
    // which closes itself on exec.
    if (reportFd > 3) close_range(3, static_cast<unsigned>(reportFd - 1), 0);
    // With reportFd 8, the two calls close 3 to 7 and then 9 upwards. This must follow the dup2
    // calls, since it closes the original pipe ends.
    close_range(static_cast<unsigned>(reportFd + 1), ~0U, 0);
    execve(program, argv, envp);
    error = errno;
  }
  // Reached only on failure, as a successful execve does not return. _exit skips the exit handlers
  // and stdio buffers copied from the parent, which must not run or be flushed twice.
  [[maybe_unused]] const ssize_t written = write(reportFd, &error, sizeof error);
  _exit(127);
}

}  // namespace

std::vector<std::string> environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

struct ChildProcess::State {
  pid_t pid = -1;
  Descriptor out;
  Descriptor err;
  Descriptor pidfd;
  std::function<void(std::string_view)> onStdout;
  std::function<void(std::string_view)> onStderr;
  bool reaped = false;
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}

ChildProcess::~ChildProcess() = default;

int64_t ChildProcess::pid() const { return state_->pid; }

Result<std::unique_ptr<ChildProcess>> ChildProcess::start(const ChildSpec& spec) {
  auto out = makePipe();
  if (!out) return fail(out.error());
  auto err = makePipe();
  if (!err) return fail(err.error());
  auto report = makePipe();
  if (!report) return fail(report.error());

  // Everything the child needs is prepared before the fork.
  std::string program = spec.program.string();
  std::string workingDirectory = spec.workingDirectory.string();
  std::array<char*, 2> argv = {program.data(), nullptr};
  std::vector<std::string> variables = spec.environment;
  std::vector<char*> envp;
  // These pointers borrow from variables, which must stay unchanged until the child has called
  // exec.
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) return fail(systemError("fork/exec", program, errnoCode(errno)));
  if (pid == 0) {
    becomeChild(program.c_str(), argv.data(), envp.data(), workingDirectory.c_str(), out->write.get(), err->write.get(),
                report->write.get());
  }
  // The parent's write ends must go before any read: while one stays open, the pipe never reports
  // its end and the read below would wait forever.
  out->write.reset();
  err->write.reset();
  report->write.reset();

  int childError = 0;
  ssize_t count = 0;
  do {
    count = read(report->read.get(), &childError, sizeof childError);
  } while (count < 0 && errno == EINTR);
  // A full int is the child's errno. An end of file, count 0, means exec closed the pipe and the
  // program is running.
  if (count == sizeof childError) {
    // The failed child is exiting already; waiting here leaves no zombie.
    waitpid(pid, nullptr, 0);
    // ENOENT can come from chdir or from execve, so the folder is looked up to decide which one
    // the message blames.
    const std::string operation = childError == ENOENT && !std::filesystem::exists(spec.workingDirectory)
                                      ? "chdir " + workingDirectory + ": fork/exec"
                                      : "fork/exec";
    return fail(systemError(operation, program, errnoCode(childError)));
  }

  auto state = std::make_unique<State>();
  state->pid = pid;
  state->out = std::move(out->read);
  state->err = std::move(err->read);
  // glibc 2.36's <sys/pidfd.h> lacks C linkage for C++; the system call is the same.
  state->pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  state->onStdout = spec.onStdout;
  state->onStderr = spec.onStderr;
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

ChildExit ChildProcess::waitForExit(std::stop_token stop) {
  State& s = *state_;
  Descriptor wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // May run on the thread that requests the stop, so it only writes to the event, which wakes the
  // poll. Declared after wake, it is destroyed first and never uses a closed descriptor.
  std::stop_callback onStop(stop, [&wake] {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake.get(), &one, sizeof one);
  });
  std::vector<char> buffer(kChunkSize);
  std::optional<Error> readError;
  std::optional<int> status;

  // Takes at most one chunk per wake-up, so a busy stream can't starve the other or a stop
  // request. End of file or a real error closes the stream, which drops it from the next poll.
  const auto drain = [&](Descriptor& stream, const std::function<void(std::string_view)>& sink) {
    const ssize_t count = ::read(stream.get(), buffer.data(), buffer.size());
    if (count > 0) {
      if (sink) sink(std::string_view(buffer.data(), static_cast<size_t>(count)));
    } else if (count == 0) {
      stream.reset();
    } else if (errno != EINTR && errno != EAGAIN) {
      if (!readError) readError = systemError("read", "|0", errnoCode(errno));
      stream.reset();
    }
  };

  // Exit alone doesn't end the loop: output still in the pipes is delivered first, and a
  // descendant holding a pipe open prolongs it.
  while (s.out.get() >= 0 || s.err.get() >= 0 || !status) {
    if (s.out.get() < 0 && s.err.get() < 0 && s.pidfd.get() < 0) {
      int raw = 0;  // no process descriptor: the plain wait, which can't be interrupted
      while (waitpid(s.pid, &raw, 0) < 0 && errno == EINTR) {
      }
      status = raw;
      break;
    }
    std::array<pollfd, 4> fds{};
    size_t used = 0;
    const auto watch = [&](int fd) -> pollfd* {
      if (fd < 0) return nullptr;
      fds[used] = {fd, POLLIN, 0};
      return &fds[used++];
    };
    pollfd* wakeFd = watch(wake.get());
    pollfd* outFd = watch(s.out.get());
    pollfd* errFd = watch(s.err.get());
    // An exited process keeps its descriptor readable, so watching it after the status is taken
    // would make every poll return at once.
    pollfd* exitFd = status ? nullptr : watch(s.pidfd.get());
    if (::poll(fds.data(), used, -1) < 0) {
      if (errno == EINTR) continue;
      return {ChildExit::Kind::kFailed, 0, systemError("poll", "", errnoCode(errno))};
    }
    // A stop wins over output that is ready in the same round. The child is neither killed nor
    // reaped here, only its pipes are closed.
    if (wakeFd->revents != 0) {
      s.out.reset();
      s.err.reset();
      return {ChildExit::Kind::kAbandoned, 0, std::nullopt};
    }
    if (outFd && outFd->revents != 0) drain(s.out, s.onStdout);
    if (errFd && errFd->revents != 0) drain(s.err, s.onStderr);
    if (exitFd && exitFd->revents != 0) {
      int raw = 0;
      if (waitpid(s.pid, &raw, WNOHANG) == s.pid) status = raw;
    }
  }
  s.reaped = true;
  if (WIFSIGNALED(*status)) return {ChildExit::Kind::kSignaled, WTERMSIG(*status), std::nullopt};
  const int code = WEXITSTATUS(*status);
  // A read error only replaces a clean exit; a non-zero code or a signal is reported as it is.
  if (code == 0 && readError) return {ChildExit::Kind::kFailed, 0, readError};
  return {ChildExit::Kind::kExited, code, std::nullopt};
}

}  // namespace launcher::platform
