// The real program in the situations a script meets: two runs on one output
// at once, one file under two names, a read-only directory, output names that
// try to reach other files, a run interrupted on a terminal, and (opt-in, with
// TIDY_LARGE=1) an input beyond 4 GiB.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/bytes.h"
#include "support/spawn.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace tidy::testing {
namespace {

const std::string kBinary = TIDY_BINARY;

off_t SizeOf(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// Writes all of `bytes` to the pipe `fd`, giving up when it stays full.
bool Feed(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    pollfd room{fd, POLLOUT, 0};
    if (::poll(&room, 1, 10'000) != 1) return false;
    const ssize_t put = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), 65536));
    if (put < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// The program started and left running; `Finish` collects it.
class Background {
 public:
  Background(const std::vector<std::string>& arguments, const std::function<void()>& prepare) {
    std::vector<std::string> argv = {kBinary};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_ = StartChild(argv, prepare);
  }
  ~Background() {
    if (status_ < 0 && pid_ > 0) Finish();
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Positive once the program runs; StartChild has failed the test otherwise.
  pid_t pid() const { return pid_; }
  bool Running() {
    if (status_ >= 0 || pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    status_ = status;
    return false;
  }
  // The wait status; the program is killed when it has not ended within ten seconds.
  int Finish() {
    if (pid_ <= 0) return -1;
    if (!WaitFor([this] { return !Running(); })) {
      ADD_FAILURE() << "the program did not end";
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// How many bytes the run `pid` has written into the copy it makes in
// `directory` (a file there that has no name yet, or a name of its own); -1
// while it has none.
off_t CopyWritten(pid_t pid, const std::string& directory) {
  const std::string table = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(table, ignored)) {
    std::error_code unreadable;
    const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
    if (unreadable || !target.starts_with(directory + "/")) continue;
    const std::string leaf = target.substr(directory.size() + 1);
    if (!leaf.starts_with("#") && !leaf.starts_with(".tidybytes-")) continue;
    struct stat info;
    if (::stat(entry.path().c_str(), &info) == 0) return info.st_size;
  }
  return -1;
}

// The lines of the two levels a refused output ends with; none for the others.
std::string LinesOf(int level, const std::string& out) {
  if (level == 2) return "Cannot overwrite output file\r\nErrorLevel: 2\r\n";
  if (level == 3) return "Cannot create output file: " + out + "\r\nErrorLevel: 3\r\n";
  return "";
}

// The first run holds the old output while it copies: a second run on it
// gives up with 2 and the first completes, its copy whole at the name. A
// write-only output (0200) is held as any other; run as a plain user, whom
// its bits bind.
TEST(RealWorld, ASecondRunOnTheSameOutputGivesUpAndTheFirstCompletesIntact) {
  for (const mode_t mode : {mode_t{0644}, mode_t{0200}}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const std::string fifo = dir / "fifo";
    const std::string out = dir / "out";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    WriteFileBytes(dir / "other", "other input");
    WriteFileBytes(out, "old");
    ASSERT_EQ(::chmod(out.c_str(), mode), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
      // As nobody: the bits of a 0200 output bind that user.
      ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
      ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chmod((dir / "other").c_str(), 0644), 0);
    }
    const auto as_plain_user = [root] {
      if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) GiveUpInChild("setuid");
    };
    // Held open for reading and writing, so the first run's open does not wait
    // and its reads wait for what this test feeds.
    const int feed = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    const std::string data = RandomBytes(3'000'000, 3);

    Background first({fifo, out}, [&] {
      const int null = ::open("/dev/null", O_RDWR);
      for (int fd : {0, 1, 2}) ::dup2(null, fd);
      as_plain_user();
    });
    ASSERT_GT(first.pid(), 0);
    // Once the first bytes are in its copy, the first run holds the output.
    ASSERT_TRUE(Feed(feed, std::string_view(data).substr(0, 100)));
    ASSERT_TRUE(WaitFor([&] { return CopyWritten(first.pid(), dir.Path()) == 100; }));

    for (const std::string& input : {fifo, dir / "other"}) {
      SCOPED_TRACE(input);
      ChildOptions options;
      options.before_exec = as_plain_user;
      const ChildResult second = RunChild({kBinary, input, out}, options);
      EXPECT_EQ(second.exit_code, 2);
      EXPECT_TRUE(first.Running()) << "the second run ended after the first";
    }

    EXPECT_TRUE(Feed(feed, std::string_view(data).substr(100)));
    ::close(feed);
    const int status = first.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    struct stat info {};
    ASSERT_EQ(::stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, mode);  // the old output's mode, kept
    ASSERT_EQ(::chmod(out.c_str(), 0644), 0);
    EXPECT_TRUE(ReadFileBytes(out) == Translated(data));
  }
}

// The input named again as the output: it can never be deleted while the
// run holds it open, whatever the name.
TEST(RealWorld, TheInputUnderAnotherNameIsNeverTheOutput) {
  TempDir dir;
  WriteFileBytes(dir / "in", "keep\x01\n");
  ASSERT_EQ(::symlink(dir.Path().c_str(), (dir / "via").c_str()), 0);
  const struct {
    std::string in, out;
  } names[] = {
      {dir / "in", dir / "via/in"},  // through a link to the input's directory
      {"in", "./in"},                // relative, from the input's directory
      {"./in", "in"},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.in + " -> " + n.out);
    ChildOptions options;
    options.before_exec = [&dir] {
      if (::chdir(dir.Path().c_str()) != 0) GiveUpInChild("chdir");
    };
    const ChildResult r = RunChild({kBinary, n.in, n.out}, options);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, LinesOf(2, n.out));
    EXPECT_EQ(ReadFileBytes(dir / "in"), "keep\x01\n");
  }
}

// Drops every right of root: the user and group "nobody", no other groups.
bool BecomeNobody() {
  return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

// Why the user "nobody" cannot run `binary` on `input`; empty when it can.
std::string WhyNobodyCannotRun(const std::string& binary, const std::string& input) {
  const pid_t probe = ::fork();
  if (probe == 0) {
    if (!BecomeNobody()) ::_exit(1);
    if (::access(binary.c_str(), X_OK) != 0) ::_exit(2);
    ::_exit(::access(input.c_str(), R_OK) == 0 ? 0 : 3);
  }
  int status = 0;
  if (probe < 0 || ::waitpid(probe, &status, 0) != probe || !WIFEXITED(status)) {
    return "could not try a switch to the user nobody";
  }
  switch (WEXITSTATUS(status)) {
    case 0: return "";
    case 1: return "cannot switch to the user nobody (uid 65534)";
    case 2: return "the user nobody cannot run " + binary;
    default: return "the user nobody cannot read " + input;
  }
}

// A directory the program may not write into. Root writes anywhere, so the
// program then runs as the user "nobody", from a copy in the test's own
// directory: the build tree may lie where nobody cannot reach it.
TEST(RealWorld, AnOutputInAReadOnlyDirectoryIsNeitherCreatedNorReplaced) {
  TempDir dir;
  const std::string locked = dir / "locked";
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
  WriteFileBytes(dir / "in", "data");
  WriteFileBytes(locked + "/old", "old");
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  std::string binary = kBinary;
  ChildOptions options;
  if (::geteuid() == 0) {
    binary = dir / "tidybytes";
    std::error_code error;
    std::filesystem::copy_file(kBinary, binary, error);
    ASSERT_FALSE(error) << "copying " << kBinary << ": " << error.message();
    ASSERT_EQ(::chmod(binary.c_str(), 0755), 0);
    const std::string why = WhyNobodyCannotRun(binary, dir / "in");
    if (!why.empty()) GTEST_SKIP() << why;
    options.before_exec = [] {
      if (!BecomeNobody()) GiveUpInChild("switch to the user nobody");
    };
  }
  const struct {
    const char* name;
    int level;
  } cases[] = {{"new", 3}, {"old", 2}};
  for (const auto& c : cases) {
    const std::string out = locked + "/" + c.name;
    const ChildResult r = RunChild({binary, dir / "in", out}, options);
    EXPECT_EQ(r.exit_code, c.level) << c.name;
    EXPECT_EQ(r.out, LinesOf(c.level, out));
  }
  EXPECT_FALSE(PathExists(locked + "/new"));
  EXPECT_EQ(ReadFileBytes(locked + "/old"), "old");
}

// Output names that point at other files: wildcards, a directory with and
// without a final "/", symbolic links (to a file, to nowhere, to a directory)
// and "..". Whatever the name, no other file changes; where the run
// succeeds, the name itself now holds the output as a plain file.
TEST(RealWorld, NoOutputNameReachesAnotherFile) {
  const struct {
    const char* out;
    int level;
  } cases[] = {
      {"*.txt", 3},         {"?.txt", 3},          {"sub/", 2},
      {"sub", 2},           {"to_sub/", 2},        {"to_sub", 2},
      {"to_victim", 0},     {"dangling", 0},       {"sub/../out", 0},
      {"sub/../sub/*", 3},
  };
  const std::map<std::string, std::string> bystanders = {
      {"a.txt", "a"}, {"b.txt", "b"}, {"sub/f1", "f1"}, {"sub/f2", "f2"}, {"victim", "victim"},
      {"out", "old"}, {"in", "da\x01ta"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    for (const auto& [name, bytes] : bystanders) WriteFileBytes(dir / name, bytes);
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "to_victim").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "sub").c_str(), (dir / "to_sub").c_str()), 0);

    const std::string out = dir / c.out;
    const ChildResult r = RunChild({kBinary, dir / "in", out});
    EXPECT_EQ(r.exit_code, c.level);
    EXPECT_EQ(r.out, LinesOf(c.level, out));
    const bool replaced_out = c.level == 0 && std::string(c.out) == "sub/../out";
    for (const auto& [name, bytes] : bystanders) {
      if (name == "out" && replaced_out) continue;
      EXPECT_EQ(ReadFileBytes(dir / name), bytes) << name;
    }
    EXPECT_FALSE(PathExists(dir / "nowhere"));
    if (c.level == 0) {
      struct stat info;
      ASSERT_EQ(::lstat(out.c_str(), &info), 0);
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(ReadFileBytes(out), "da ta");
    }
  }
}

// A pseudo-terminal as the controlling terminal of the program, and standard
// input, output and error; this side keeps the other end and reads what the
// program sends.
class Terminal {
 public:
  Terminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    name_ = ::ptsname(master_);
    slave_ = ::open(name_.c_str(), O_RDWR | O_NOCTTY);  // for the settings
  }
  ~Terminal() {
    for (const int fd : {slave_, master_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  bool Ok() const { return slave_ >= 0; }
  termios Settings() const {
    termios settings{};
    ::tcgetattr(slave_, &settings);
    return settings;
  }
  // Runs in the child: a session of its own on this terminal.
  void Attach() const {
    ::setsid();
    const int terminal = ::open(name_.c_str(), O_RDWR);
    ::ioctl(terminal, TIOCSCTTY, 0);
    for (int fd : {0, 1, 2}) ::dup2(terminal, fd);
  }
  void Type(std::string_view keys) const {
    EXPECT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  std::string Received() { return ReadUntilQuiet(master_, 50); }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
};

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The terminal is not touched while the copy runs, so Ctrl+C ends it there
// and then, and so does any signal that ends a process.
TEST(RealWorld, ARunEndedBySignalOnATerminalLeavesItAsItWas) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    TempDir dir;
    Terminal terminal;
    ASSERT_TRUE(terminal.Ok()) << "no pseudo-terminal";
    const termios before = terminal.Settings();
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open, so the run's open does not wait and its read does.
    const int feed = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    ASSERT_EQ(::write(feed, "abc\x01", 4), 4);

    WriteFileBytes(dir / "out", "previous");
    Background run({fifo, dir / "out"}, [&terminal] { terminal.Attach(); });
    ASSERT_GT(run.pid(), 0);
    const bool copying = WaitFor([&] { return CopyWritten(run.pid(), dir.Path()) == 4; });
    EXPECT_TRUE(copying) << "the run never reached the copy";
    EXPECT_TRUE(SameSettings(before, terminal.Settings())) << "the copy changed the terminal";
    if (signal_number == SIGINT) {
      terminal.Type("\x03");  // Ctrl+C
    } else {
      ::kill(run.pid(), signal_number);
    }
    const int status = run.Finish();
    ::close(feed);

    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    EXPECT_TRUE(SameSettings(before, terminal.Settings())) << "the terminal was left changed";
    EXPECT_EQ(ReadFileBytes(dir / "out"), "previous") << "the old output stays";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              2)  // the FIFO and the output
        << "something of the run's own was left";
    // Nothing was sent to the terminal (it may echo ^C itself).
    EXPECT_EQ(terminal.Received().find('\x1b'), std::string::npos);
  }
}

// A sparse input of 4 GiB and 1,000,001 bytes with data around the 4 GiB
// boundary and at its end. The output takes 4.3 GB; the test wants that and a
// margin free in the temporary directory. Run with TIDY_LARGE=1 (make test-large).
TEST(RealWorld, AnInputBeyond4GiBIsCopiedWithItsExactLength) {
  if (std::getenv("TIDY_LARGE") == nullptr) GTEST_SKIP() << "set TIDY_LARGE=1 to run";
  constexpr off_t kSize = (off_t{1} << 32) + 1'000'001;
  TempDir dir;
  struct statvfs space;
  ASSERT_EQ(::statvfs(dir.Path().c_str(), &space), 0);
  const auto free_bytes = static_cast<off_t>(space.f_bavail) * static_cast<off_t>(space.f_frsize);
  if (free_bytes < kSize + (off_t{256} << 20)) {
    GTEST_SKIP() << "needs " << kSize << " bytes free in " << dir.Path();
  }
  const std::string in = dir / "in";
  const std::string out = dir / "out";
  const std::string boundary = "\x01" "before 4 GiB|after 4 GiB" "\xff";
  const std::string tail = "the end\r\n";
  const off_t boundary_at = (off_t{1} << 32) - 13;
  {
    const int fd = ::open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kSize), 0);
    ASSERT_EQ(::pwrite(fd, boundary.data(), boundary.size(), boundary_at),
              static_cast<ssize_t>(boundary.size()));
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), kSize - static_cast<off_t>(tail.size())),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }

  const ChildResult r = RunChild({kBinary, in, out});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  ASSERT_EQ(SizeOf(out), kSize);
  const int fd = ::open(out.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  auto read_at = [fd](off_t at, std::size_t count) {
    std::string bytes(count, '\0');
    const ssize_t got = ::pread(fd, bytes.data(), count, at);
    bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return bytes;
  };
  // The holes read as NUL bytes, which become spaces.
  EXPECT_EQ(read_at(boundary_at - 4, boundary.size() + 8),
            "    " + Translated(boundary) + "    ");
  EXPECT_EQ(read_at(kSize - static_cast<off_t>(tail.size()) - 2, tail.size() + 10),
            "  " + Translated(tail));
  EXPECT_EQ(read_at(0, 4), "    ");
  ::close(fd);
}

}  // namespace
}  // namespace tidy::testing
