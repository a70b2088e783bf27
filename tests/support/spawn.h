// Runs a program as a child process with given standard input and captures
// its exit code, standard output and standard error.
//
// A child that never became the program (its preparation gave up, or exec
// failed) is a fault of the test, not a result of the program: it is
// reported as a test failure and never as an exit code.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace tidy::testing {

struct ChildResult {
  int exit_code = -1;    // -1 when it did not exit normally or never started
  int signal = 0;        // the signal that ended it, if any
  std::string out;
  std::string err;
  std::string not_started;  // why the program never ran; empty when it did
};

struct ChildOptions {
  std::string stdin_path = "/dev/null";  // empty: standard input closed
  bool close_stdout = false;
  // Runs in the child just before exec (limits, signal dispositions); calls
  // GiveUpInChild when a step it needs fails.
  std::function<void()> before_exec;
};

ChildResult RunChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Runs `command` with /bin/sh -c.
ChildResult RunShell(const std::string& command);

// Forks, runs `prepare` in the child and executes argv[0] there. Returns the
// child's process id once exec succeeded; otherwise reaps the child, fails
// the test with the reason and returns -1 (the reason also in `not_started`
// when given).
pid_t StartChild(const std::vector<std::string>& argv, const std::function<void()>& prepare,
                 std::string* not_started = nullptr);

// For `prepare` and `before_exec`: ends the child, reporting `what` and errno
// to the parent as the reason the program never ran.
[[noreturn]] void GiveUpInChild(const char* what);

}  // namespace tidy::testing
