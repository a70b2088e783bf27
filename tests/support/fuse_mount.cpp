/*
 * Starts the helper as a child process, then polls until the mount point shows a different device
 * or the helper has ended. The outcome is kept in two members: helper_ stays positive only while a
 * mount is up, and why_not_ holds the reason when there is none. The destructor acts on helper_
 * alone, so each failing path has to leave it at -1.
 */
#include "support/fuse_mount.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/wait_for.h"

namespace tidy::testing {

namespace {

// A mounted directory has another device number than its parent. A failing stat counts as not
// mounted yet, so the caller goes on polling.
bool OnAnotherDevice(const std::string& mount_point) {
  struct stat here {};
  struct stat parent {};
  return ::stat(mount_point.c_str(), &here) == 0 &&
         ::stat((mount_point + "/..").c_str(), &parent) == 0 && here.st_dev != parent.st_dev;
}

// What the helper said on its standard error, for the reason of a skip.
std::string Drained(int fd) {
  // Reads until the pipe has no writer left, so the parent's write end must be closed and the
  // helper ended first; otherwise this would block.
  std::string said;
  char buffer[1024];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<std::size_t>(got));
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  return said;
}

// `fusermount3 -u [-z] mount_point`, for when umount2 is not allowed.
bool FusermountU(const std::string& mount_point, bool lazy) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (lazy) {
      ::execlp("fusermount3", "fusermount3", "-u", "-z", mount_point.c_str(), nullptr);
    } else {
      ::execlp("fusermount3", "fusermount3", "-u", mount_point.c_str(), nullptr);
    }
    ::_exit(127);
  }
  int status = 0;
  // A missing fusermount3 makes the child exit with 127, which counts as a failed unmount like any
  // other non-zero status.
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace

FuseMount::FuseMount(const std::string& helper, const std::vector<std::string>& arguments,
                     const std::string& mount_point)
    : mount_point_(mount_point) {
  if (helper.empty() || ::access(helper.c_str(), X_OK) != 0) {
    why_not_ = "no FUSE helper program" + (helper.empty() ? "" : " at " + helper);
    return;
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    why_not_ = std::string("/dev/fuse: ") + std::strerror(errno);
    return;
  }
  int said[2];
  // Close-on-exec keeps both pipe ends out of the helper. The copy that dup2 puts on descriptor 2
  // does not inherit the flag and stays open.
  if (::pipe2(said, O_CLOEXEC) != 0) {
    why_not_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  std::vector<std::string> argv = {helper};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv.insert(argv.end(), {mount_point, "-f"});
  // These pointers lead into the strings of argv, which must not change from here until execv. The
  // list ends with a null pointer, as execv requires.
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  helper_ = ::fork();
  if (helper_ == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(said[1], 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(said[1]);
  if (helper_ < 0) {
    why_not_ = std::string("fork: ") + std::strerror(errno);
    ::close(said[0]);
    return;
  }
  int status = 0;
  bool ended = false;
  const bool mounted = WaitFor([&] {
    // A process can be reaped only once, so the result is kept in ended. The wait also stops on an
    // early exit rather than running to its time limit.
    if (::waitpid(helper_, &status, WNOHANG) == helper_) ended = true;
    return ended || OnAnotherDevice(mount_point_);
  });
  if (mounted && !ended) {
    ::close(said[0]);
    return;
  }
  if (!ended) {
    ::kill(helper_, SIGKILL);
    ::waitpid(helper_, &status, 0);
  }
  // The process has been reaped and its id may be reused, so the destructor must not signal or
  // wait for it.
  helper_ = -1;
  const std::string helper_said = Drained(said[0]);
  ::close(said[0]);
  why_not_ = "the FUSE mount did not come up" +
             (helper_said.empty() ? std::string() : ": " + helper_said);
}

FuseMount::~FuseMount() {
  if (helper_ <= 0) return;
  // A clean unmount ends the helper's loop; otherwise it is ended, and the
  // mount detached, so that none outlives the test.
  const bool unmounted =
      ::umount2(mount_point_.c_str(), 0) == 0 || FusermountU(mount_point_, false);
  int status = 0;
  // Without a clean unmount the helper may go on serving, so it is killed after the wait and then
  // reaped.
  if (!WaitFor([&] { return ::waitpid(helper_, &status, WNOHANG) == helper_; })) {
    ::kill(helper_, SIGKILL);
    ::waitpid(helper_, &status, 0);
  }
  if (!unmounted && ::umount2(mount_point_.c_str(), MNT_DETACH) != 0) {
    FusermountU(mount_point_, true);
  }
}

}  // namespace tidy::testing
