/*
 * Starts programs with fork and exec and keeps a child that never reached its program apart from
 * one that ran. StartChild reads a report pipe to its end: nothing in it means exec succeeded,
 * while text is the reason sent by GiveUpInChild. RunChild adds pipes for both outputs, connects
 * them in the child's `prepare` step, drains them and only then waits for the exit status.
 * RunShell goes through RunChild.
 */
#include "support/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace tidy::testing {

namespace {
// In a child being started: where it reports why it gave up.
int report_fd = -1;

// Reads both pipes to their ends without letting either fill up.
void Drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN, because a closed pipe may report only a
      // hang-up and the read then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe can still be waited for.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}
}  // namespace

void GiveUpInChild(const char* what) {
  // Saved first, as building the message may change errno.
  const int error = errno;
  if (report_fd >= 0) {
    const std::string reason = std::string(what) + ": " + std::strerror(error);
    (void)!::write(report_fd, reason.data(), reason.size());
  }
  ::_exit(127);
}

pid_t StartChild(const std::vector<std::string>& argv, const std::function<void()>& prepare,
                 std::string* not_started) {
  std::string reason;
  auto fail = [&](const std::string& why) {
    ADD_FAILURE() << "could not run " << argv[0] << ": " << why;
    if (not_started != nullptr) *not_started = why;
    return pid_t{-1};
  };
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The child reports through this pipe why it gave up; a successful exec
  // closes it with nothing written.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail(std::string("fork: ") + std::strerror(error));
  }
  if (pid == 0) {
    // Set only in the child's copy of memory; in the parent it stays -1.
    report_fd = report[1];
    if (prepare) prepare();
    ::execv(args[0], args.data());
    GiveUpInChild("exec");
  }
  ::close(report[1]);
  char buffer[512];
  ssize_t got;
  // Ends when the last write end closes, so the parent must have closed its own first or this
  // would wait forever.
  while ((got = ::read(report[0], buffer, sizeof buffer)) != 0) {
    if (got > 0) {
      reason.append(buffer, static_cast<std::size_t>(got));
    } else if (errno != EINTR) {
      break;
    }
  }
  ::close(report[0]);
  if (reason.empty()) return pid;
  // Reaps the child that gave up, so that no zombie is left.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return fail(reason);
}

ChildResult RunChild(const std::vector<std::string>& argv, const ChildOptions& options) {
  ChildResult result;
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec, so no other child started meanwhile holds them open.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    result.not_started = std::string("pipe: ") + std::strerror(errno);
    ADD_FAILURE() << result.not_started;
    return result;
  }
  const pid_t pid = StartChild(
      argv,
      [&] {
        if (options.stdin_path.empty()) {
          ::close(0);
        } else {
          const int in = ::open(options.stdin_path.c_str(), O_RDONLY);
          if (in < 0 || ::dup2(in, 0) < 0) GiveUpInChild(options.stdin_path.c_str());
          // A descriptor of 0 to 2 is itself a standard stream and must stay open.
          if (in > 2) ::close(in);
        }
        if (options.close_stdout) {
          ::close(1);
        } else if (::dup2(out_pipe[1], 1) < 0) {
          GiveUpInChild("standard output");
        }
        // Copies made by dup2 do not inherit close-on-exec, so they outlast exec while the
        // original pipe ends close.
        if (::dup2(err_pipe[1], 2) < 0) GiveUpInChild("standard error");
        if (options.before_exec) options.before_exec();
      },
      &result.not_started);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (pid < 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return result;
  }
  // Draining comes before waitpid: a child blocked on a full pipe would never exit.
  Drain(out_pipe[0], err_pipe[0], result.out, result.err);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  // A child killed by signal 9 gives signal 9 and leaves exit_code at -1.
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

ChildResult RunShell(const std::string& command) {
  return RunChild({"/bin/sh", "-c", command});
}

}  // namespace tidy::testing
