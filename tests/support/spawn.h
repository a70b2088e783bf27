// Runs a program as a child process with given standard input and captures
// its exit code, standard output and standard error.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tidy::testing {

struct ChildResult {
  int exit_code = -1;    // -1 when it did not exit normally
  int signal = 0;        // the signal that ended it, if any
  std::string out;
  std::string err;
};

struct ChildOptions {
  std::string stdin_path = "/dev/null";  // empty: standard input closed
  bool close_stdout = false;
  // Runs in the child just before exec (limits, signal dispositions).
  std::function<void()> before_exec;
};

ChildResult RunChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Runs `command` with /bin/sh -c.
ChildResult RunShell(const std::string& command);

}  // namespace tidy::testing
