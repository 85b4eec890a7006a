#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace launcher::test {

struct ProcessOutput {
  int exitStatus = -1;
  std::string out;
  std::string err;
};

// Runs a program to its end with the test's environment, changed by
// `environment` (a value of nullopt removes the variable), and returns its
// exit status and everything it wrote.
// With `workingDirectory` empty, the child works where the test does.
ProcessOutput runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& environment = {},
                         const std::string& workingDirectory = {});

// A program running beside the test, ended (SIGTERM, then waited for) when
// the object goes. Its standard output is read line by line; standard error
// passes through to the test's.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::vector<std::string>& argv,
                             const std::map<std::string, std::optional<std::string>>& environment = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // The next line of standard output, or nullopt at its end or after the timeout.
  std::optional<std::string> readLine(int timeoutMs = 10000);
  // Sends the signal and waits for the end; returns the exit status (128+signal when killed).
  int stop(int signal);
  // Waits for the end; returns the exit status (128+signal when killed).
  int wait();
  // The same, or nothing when the program still runs at the deadline.
  std::optional<int> waitFor(std::chrono::milliseconds deadline);
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int out_ = -1;
  std::string pending_;
  std::optional<int> status_;
};

}  // namespace launcher::test
