#pragma once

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
ProcessOutput runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& environment = {});

}  // namespace launcher::test
