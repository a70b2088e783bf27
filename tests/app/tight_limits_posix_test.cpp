// Runs under resource limits too tight to finish: too few descriptors, too
// little address space, a file size cap. Each ends with its code, and an old
// output is never lost on the way.
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>

#include "support/bytes.h"
#include "support/same_bytes.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace tidy::testing {
namespace {

const std::string kBinary = TIDY_BINARY;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
const std::string kOld = "old output\n";

ChildOptions WithLimit(int resource, rlim_t value) {
  ChildOptions options;
  options.before_exec = [resource, value] {
    // Only the standard three reach the program, whatever the test runner
    // left open: the limit then means what it says.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    const rlimit limit{value, value};
    if (::setrlimit(resource, &limit) != 0) GiveUpInChild("setrlimit");
  };
  return options;
}

// Why the kernel cannot start the program at all under RLIMIT_AS `bytes`;
// empty when it can. Asks for the version, which needs next to nothing.
std::string WhyNoStartUnderAddressLimit(rlim_t bytes) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_AS, &limit);
    // qemu-user succeeds at setting this limit and leaves it unset.
    rlimit now{};
    if (::getrlimit(RLIMIT_AS, &now) != 0 || now.rlim_cur != bytes) {
      const int not_held = -1;
      (void)!::write(report[1], &not_held, sizeof not_held);
      ::_exit(127);
    }
    ::execl(kBinary.c_str(), kBinary.c_str(), "--version", nullptr);
    const int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int error = 0;
  const ssize_t got = ::read(report[0], &error, sizeof error);
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (got == static_cast<ssize_t>(sizeof error) && error == -1) {
    return "setrlimit(RLIMIT_AS) leaves no limit in force (qemu-user)";
  }
  if (got == static_cast<ssize_t>(sizeof error)) {
    return std::string("exec under the limit fails: ") + std::strerror(error);
  }
  // Past the point of no return the kernel ends a process it cannot set up
  // with SIGSEGV or SIGKILL before the program runs a single instruction.
  if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGSEGV || WTERMSIG(status) == SIGKILL)) {
    return std::string("the kernel cannot start the program under the limit (") +
           strsignal(WTERMSIG(status)) + " on --version)";
  }
  return "";
}

// Standard input, output and error take three of the descriptors. With four
// the input takes the last and the output has none; with a few more the run
// may finish, or give up, but never with the old output gone.
TEST(TightLimits, TooFewDescriptorsNeverCostTheOldOutput) {
  for (const rlim_t descriptors : {4, 5, 6}) {
    SCOPED_TRACE(std::to_string(descriptors) + " descriptors");
    // A sanitizer's runtime needs a descriptor of its own to read the
    // process's maps; without it, it reports a fault of its own and ends
    // the run before the program does anything.
    if (kSanitized && descriptors == 4) continue;
    TempDir dir;
    WriteFileBytes(dir / "in", "da\x01ta");
    WriteFileBytes(dir / "out", kOld);
    const ChildResult r =
        RunChild({kBinary, dir / "in", dir / "out"}, WithLimit(RLIMIT_NOFILE, descriptors));
    EXPECT_EQ(r.signal, 0) << strsignal(r.signal);
    if (r.exit_code == 0 && descriptors > 4) {
      EXPECT_EQ(ReadFileBytes(dir / "out"), "da ta");
      continue;
    }
    EXPECT_TRUE(r.exit_code == 2 || r.exit_code == 3) << r.exit_code << " " << r.out;
    EXPECT_EQ(ReadFileBytes(dir / "out"), kOld);
  }
}

// Without memory for its work the program ends with 255 before it touches
// any file.
TEST(TightLimits, TooLittleAddressSpaceEndsWith255AndLeavesTheOldOutput) {
  std::string skipped;
  int ran = 0;
  for (const rlim_t bytes : {rlim_t{2} << 20, rlim_t{1} << 20}) {
    const std::string limit = std::to_string(bytes >> 20) + " MiB";
    SCOPED_TRACE(limit);
    const std::string why = WhyNoStartUnderAddressLimit(bytes);
    if (!why.empty()) {
      skipped += (skipped.empty() ? "" : "; ") + limit + ": " + why;
      continue;
    }
    ++ran;
    TempDir dir;
    WriteFileBytes(dir / "in", RandomBytes(3'000'000));
    WriteFileBytes(dir / "out", kOld);
    const ChildResult r = RunChild({kBinary, dir / "in", dir / "out"}, WithLimit(RLIMIT_AS, bytes));
    EXPECT_EQ(r.signal, 0) << strsignal(r.signal);
    EXPECT_EQ(r.exit_code, 255) << r.out;
    EXPECT_EQ(ReadFileBytes(dir / "out"), kOld);
  }
  if (ran == 0) GTEST_SKIP() << skipped;
  if (!skipped.empty()) std::printf("not run: %s\n", skipped.c_str());
}

// SIGXFSZ keeps its default here: the program itself must not die of it,
// and the copy that did not fit never takes the name.
TEST(TightLimits, AFileSizeCapEndsWithFifteenAndLeavesNoOutput) {
  TempDir dir;
  const std::string input = RandomBytes(3'000'000, 5);
  WriteFileBytes(dir / "in", input);
  ChildOptions options = WithLimit(RLIMIT_FSIZE, 100'000);
  const auto limit = options.before_exec;
  options.before_exec = [limit] {
    ::signal(SIGXFSZ, SIG_DFL);
    limit();
  };
  const ChildResult r = RunChild({kBinary, dir / "in", dir / "out"}, options);
  EXPECT_EQ(r.signal, 0) << strsignal(r.signal);
  EXPECT_EQ(r.exit_code, 15);
  EXPECT_FALSE(PathExists(dir / "out"));
}

// A memory cgroup far below what the run needs: the run is ended by the
// system (or, with swap, completes slowly), but the pages of the chunk
// buffer are taken before any file is touched, so the old output is never
// lost or cut short.
TEST(TightLimits, AMemoryCgroupNeverCostsTheOldOutput) {
  const std::string group = "/sys/fs/cgroup/memory/tidybytes-test-" + std::to_string(::getpid());
  if (::mkdir(group.c_str(), 0755) != 0) {
    GTEST_SKIP() << "no memory cgroup can be made here (" << std::strerror(errno) << ")";
  }
  int ran = 0;
  for (const char* limit : {"262144", "1048576"}) {
    SCOPED_TRACE(limit);
    if (std::FILE* f = std::fopen((group + "/memory.limit_in_bytes").c_str(), "w")) {
      const bool set = std::fputs(limit, f) >= 0;
      if (std::fclose(f) != 0 || !set) continue;
    } else {
      continue;
    }
    ++ran;
    TempDir dir;
    const std::string input = RandomBytes(3'000'000, 9);
    WriteFileBytes(dir / "in", input);
    WriteFileBytes(dir / "out", kOld);
    ChildOptions options;
    const std::string tasks = group + "/tasks";
    options.before_exec = [tasks] {
      std::FILE* f = std::fopen(tasks.c_str(), "w");
      if (f == nullptr || std::fputs("0", f) < 0 || std::fclose(f) != 0) GiveUpInChild("join the cgroup");
    };
    const ChildResult r = RunChild({kBinary, dir / "in", dir / "out"}, options);
    const std::string now = ReadFileBytes(dir / "out");
    if (r.exit_code == 0) {
      EXPECT_TRUE(SameBytes(now, Translated(input)));
    } else {
      EXPECT_TRUE(r.signal == SIGKILL || r.exit_code == 255) << r.exit_code << " " << r.signal;
      EXPECT_EQ(now, kOld);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              2);
  }
  ::rmdir(group.c_str());
  if (ran == 0) GTEST_SKIP() << "the memory cgroup takes no limit here";
}

}  // namespace
}  // namespace tidy::testing
