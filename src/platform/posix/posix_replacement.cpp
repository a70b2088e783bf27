#include "platform/posix/posix_replacement.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace tidy::win::posix {

namespace {

int SystemOpen(int directory, const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(directory, path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}
// Linux frees the descriptor whatever close() says: it is never retried.
int SystemClose(int fd) { return ::close(fd); }
int SystemDup(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
ssize_t SystemWrite(int fd, const void* bytes, std::size_t count) {
  return ::write(fd, bytes, count);
}
int SystemStat(int fd, struct stat* info) { return ::fstat(fd, info); }
int SystemStatAt(int directory, const char* path, struct stat* info, int flags) {
  return ::fstatat(directory, path, info, flags);
}
int SystemLink(int from_directory, const char* from, int to_directory, const char* to,
               int flags) {
  return ::linkat(from_directory, from, to_directory, to, flags);
}
int SystemRename(int from_directory, const char* from, int to_directory, const char* to,
                 unsigned flags) {
  if (flags == 0) return ::renameat(from_directory, from, to_directory, to);
  return static_cast<int>(
      ::syscall(SYS_renameat2, from_directory, from, to_directory, to, flags));
}
int SystemUnlink(int directory, const char* path) { return ::unlinkat(directory, path, 0); }
int SystemLock(int fd, int operation) {
  int done;
  do {
    done = ::flock(fd, operation);
  } while (done != 0 && errno == EINTR);
  return done;
}
int SystemChown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
int SystemChmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
ssize_t SystemListAttributes(int fd, char* names, std::size_t size) {
  return ::flistxattr(fd, names, size);
}
ssize_t SystemGetAttribute(int fd, const char* name, void* value, std::size_t size) {
  return ::fgetxattr(fd, name, value, size);
}
int SystemSetAttribute(int fd, const char* name, const void* value, std::size_t size) {
  return ::fsetxattr(fd, name, value, size, 0);
}
int SystemRemoveAttribute(int fd, const char* name) { return ::fremovexattr(fd, name); }
int SystemGetFlags(int fd, unsigned* flags) {
  int value = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &value) != 0) return -1;
  *flags = static_cast<unsigned>(value);
  return 0;
}
int SystemSetFlags(int fd, unsigned flags) {
  int value = static_cast<int>(flags);
  return ::ioctl(fd, FS_IOC_SETFLAGS, &value);
}

const ReplacementCalls kSystemCalls = {
#define TIDY_ENTRY(member, result, parameters, arguments) &System##member,
    TIDY_REPLACEMENT_CALLS(TIDY_ENTRY)
#undef TIDY_ENTRY
};

ReplacementCalls g_calls = kSystemCalls;

// The order of the steps; debug builds stop at a step out of its order, so a
// change that would name a copy before its close, or write after it, fails
// every test that replaces an output.
enum Phase : int {
  kNew = 0,
  kPreparing,  // the old output locked, the copy being made and given its rights
  kOpen,       // the copy takes the data
  kClosed,     // closed without error: it may take the name
  kDone,       // named, or abandoned
};

#if !defined(NDEBUG) || defined(TIDY_CHECK_STEPS)
void ExpectPhase(int phase, int expected, const char* step) {
  if (phase == expected) return;
  std::fprintf(stderr, "replacement: %s in phase %d, not %d\n", step, phase, expected);
  std::abort();
}
#define TIDY_EXPECT_PHASE(expected) ExpectPhase(phase_, expected, __func__)
#else
#define TIDY_EXPECT_PHASE(expected) ((void)0)
#endif

bool Same(const struct stat& info, const Examined& examined) {
  return info.st_dev == examined.device && info.st_ino == examined.inode;
}

// The flags a file's owner may set and that cp keeps by writing into the
// same file: no dump (d), no atime (A), compression (c, m), synchronous
// updates (S), no copy on write (C), secure and undeletable (s, u), no tail
// merging (t). Immutable (i) and append-only (a) outputs are never replaced.
constexpr unsigned kKeptFlags = FS_NODUMP_FL | FS_NOATIME_FL | FS_COMPR_FL | FS_NOCOMP_FL |
                                FS_SYNC_FL | FS_NOCOW_FL | FS_SECRM_FL | FS_UNRM_FL |
                                FS_NOTAIL_FL;
constexpr unsigned kRefusedFlags = FS_IMMUTABLE_FL | FS_APPEND_FL;
constexpr char kAccessAcl[] = "system.posix_acl_access";

// The signals that end a run by default. While a copy has a name of its own,
// a handler removes it before the run ends by one of them; a file that grows
// past the size limit fails its write (15) instead of ending the run.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};
constexpr std::size_t kSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];

volatile sig_atomic_t g_armed = 0;
int g_temporary_directory = AT_FDCWD;
char g_temporary_name[64];
struct sigaction g_previous[kSignalCount];
bool g_installed[kSignalCount];
struct sigaction g_previous_size_limit;
int g_size_limit_holders = 0;

void OnEndingSignal(int signal_number) {
  const int saved = errno;
  if (g_armed != 0) {
    ::unlinkat(g_temporary_directory, g_temporary_name, 0);
    g_armed = 0;
  }
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (kEndingSignals[i] == signal_number) ::sigaction(signal_number, &g_previous[i], nullptr);
  }
  // Delivered once the handler returns, to what was there before.
  ::raise(signal_number);
  errno = saved;
}

void ArmRemoval(int directory, const std::string& name) {
  if (name.size() >= sizeof g_temporary_name) return;
  std::memcpy(g_temporary_name, name.c_str(), name.size() + 1);
  g_temporary_directory = directory;
  struct sigaction action {};
  action.sa_handler = &OnEndingSignal;
  sigfillset(&action.sa_mask);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction previous {};
    if (::sigaction(kEndingSignals[i], nullptr, &previous) != 0 ||
        previous.sa_handler == SIG_IGN) {
      g_installed[i] = false;
      continue;
    }
    g_previous[i] = previous;
    g_installed[i] = ::sigaction(kEndingSignals[i], &action, nullptr) == 0;
  }
  g_armed = 1;
}

void Disarm() {
  if (g_armed == 0) return;
  g_armed = 0;
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (g_installed[i]) ::sigaction(kEndingSignals[i], &g_previous[i], nullptr);
    g_installed[i] = false;
  }
}

void HoldSizeLimitSignal() {
  if (g_size_limit_holders++ > 0) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &g_previous_size_limit);
}

void ReleaseSizeLimitSignal() {
  if (--g_size_limit_holders > 0) return;
  ::sigaction(SIGXFSZ, &g_previous_size_limit, nullptr);
}

// Holds the ending signals back for the few calls that put the copy at its
// name: what arrives meanwhile ends the run right after them, with either
// file whole at the name and nothing of the run's own beside it.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal_number : kEndingSignals) sigaddset(&ending, signal_number);
    ::sigprocmask(SIG_BLOCK, &ending, &previous_);
  }
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// A fresh name of a file of the run's own.
bool TemporaryName(std::string& name) {
  unsigned char noise[8];
  if (::getentropy(noise, sizeof noise) != 0) return false;
  name = kTemporaryPrefix;
  for (const unsigned char byte : noise) name += "0123456789abcdefghijklmnopqrstuv"[byte % 32];
  return true;
}

bool IsUnsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTTY ||
         error == ENOTSUP;
}

}  // namespace

ReplacementCalls& Calls() { return g_calls; }
const ReplacementCalls& SystemCalls() { return kSystemCalls; }

std::unique_ptr<Replacement> Replacement::Prepare(int directory, const std::string& leaf,
                                                  const Examined* old, mode_t new_mode,
                                                  int& error) {
  std::unique_ptr<Replacement> made(new (std::nothrow) Replacement());
  if (made == nullptr) {
    error = ENOMEM;
    return nullptr;
  }
  Replacement& r = *made;
  r.phase_ = kPreparing;
  try {
    r.leaf_ = leaf;
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
    return nullptr;
  }
  HoldSizeLimitSignal();
  r.holds_size_limit_ = true;
  const ReplacementCalls& sys = Calls();
  if (directory != AT_FDCWD) {
    r.directory_ = sys.Dup(directory);
    if (r.directory_ < 0) {
      error = errno;
      return nullptr;
    }
  } else {
    r.directory_ = AT_FDCWD;
  }
  const int at = r.directory_;
  struct stat old_info {};
  bool old_regular = false;
  if (old != nullptr) {
    r.replaces_ = true;
    r.old_ = *old;
    // Only the file examined is replaced; a name emptied meanwhile is no
    // longer the output that was asked about either.
    if (sys.StatAt(at, leaf.c_str(), &old_info, AT_SYMLINK_NOFOLLOW) != 0) {
      error = errno == ENOENT ? EEXIST : errno;
      return nullptr;
    }
    if (!Same(old_info, *old)) {
      error = EEXIST;
      return nullptr;
    }
    old_regular = S_ISREG(old_info.st_mode);
    if (old_regular) {
      // Held for the run: a second run on the output finds it locked. A file
      // the caller may write but not read (0200) is held all the same.
      constexpr int kHold = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
      r.old_fd_ = sys.Open(at, leaf.c_str(), O_RDONLY | kHold, 0);
      if (r.old_fd_ < 0 && errno == EACCES) r.old_fd_ = sys.Open(at, leaf.c_str(), O_WRONLY | kHold, 0);
      if (r.old_fd_ < 0) {
        error = errno == ELOOP || errno == ENOENT ? EEXIST : errno;
        return nullptr;
      }
      struct stat held {};
      if (sys.Stat(r.old_fd_, &held) != 0) {
        error = errno;
        return nullptr;
      }
      if (!Same(held, *old)) {
        error = EEXIST;
        return nullptr;
      }
      unsigned flags = 0;
      if (sys.GetFlags(r.old_fd_, &flags) == 0 && (flags & kRefusedFlags) != 0) {
        error = EPERM;
        return nullptr;
      }
      if (sys.Lock(r.old_fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        error = EWOULDBLOCK;
        return nullptr;
      }
      // Still at the name now that it is held: a run that waited between its
      // look and its lock finds what the other run put there.
      struct stat now {};
      if (sys.StatAt(at, leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno == ENOENT ? EEXIST : errno;
        return nullptr;
      }
      if (!Same(now, *old)) {
        error = EEXIST;
        return nullptr;
      }
    }
  }
  // The copy: made so that nobody else can open it while it is written.
  const mode_t first_mode = old_regular ? 0600 : new_mode;
  r.fd_ = sys.Open(at, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, first_mode);
  if (r.fd_ >= 0) {
    r.unnamed_ = true;
  } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    for (int attempt = 0; attempt < 16 && r.fd_ < 0; ++attempt) {
      std::string name;
      try {
        if (!TemporaryName(name)) break;
      } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        break;
      }
      r.fd_ = sys.Open(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       first_mode);
      if (r.fd_ >= 0) {
        r.temporary_ = std::move(name);
        ArmRemoval(at, r.temporary_);
      } else if (errno != EEXIST) {
        break;
      }
    }
  }
  if (r.fd_ < 0) {
    error = errno;
    return nullptr;
  }
  struct stat mine {};
  if (sys.Stat(r.fd_, &mine) != 0) {
    error = errno;
    return nullptr;
  }
  r.own_ = Examined{mine.st_dev, mine.st_ino};
  r.own_known_ = true;
  try {
    if (r.unnamed_) {
      r.proc_path_ = "/proc/self/fd/" + std::to_string(r.fd_);
      // The name it takes for a moment when it is exchanged with the old one.
      if (r.replaces_ && !TemporaryName(r.temporary_)) {
        error = errno;
        return nullptr;
      }
    }
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
    return nullptr;
  }
  // A second descriptor whose close, at the commit, reports what the close
  // of the copy would (the flush of NFS, FUSE), while the copy stays open to
  // be linked.
  if (r.unnamed_) {
    r.probe_fd_ = sys.Dup(r.fd_);
    if (r.probe_fd_ < 0) {
      error = errno;
      return nullptr;
    }
  }
  if (old_regular && !r.TakeRightsOf(r.old_fd_, old_info, mine, error)) return nullptr;
  r.phase_ = kOpen;
  return made;
}

// Gives the copy what cp keeps of the file it overwrites: owner and group,
// the exact access ACL (a directory's default ACL adds nothing), the
// permission bits (never set-user or set-group: the new data was not vetted
// by the owner), user.* attributes, the SELinux label and the flags the
// owner can set. A right that cannot be given fails the preparation.
bool Replacement::TakeRightsOf(int old_fd, const struct stat& old, const struct stat& mine,
                               int& error) {
  TIDY_EXPECT_PHASE(kPreparing);
  const ReplacementCalls& sys = Calls();
  const auto fail = [&error] {
    error = errno;
    return false;
  };
  if ((mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) &&
      sys.Chown(fd_, old.st_uid, old.st_gid) != 0) {
    return fail();
  }
  std::vector<char> names;
  std::vector<char> value;
  bool had_acl = false;
  try {
    ssize_t size = sys.ListAttributes(old_fd, nullptr, 0);
    if (size < 0 && !IsUnsupported(errno)) return fail();
    if (size > 0) {
      names.resize(static_cast<std::size_t>(size));
      size = sys.ListAttributes(old_fd, names.data(), names.size());
      if (size < 0) return fail();
      names.resize(static_cast<std::size_t>(size));
    }
    for (std::size_t at = 0; at < names.size();) {
      const char* name = names.data() + at;
      const std::string_view text(name);
      at += text.size() + 1;
      const bool acl = text == kAccessAcl;
      if (!acl && !text.starts_with("user.") && text != "security.selinux") continue;
      ssize_t got = sys.GetAttribute(old_fd, name, nullptr, 0);
      if (got < 0) return fail();
      value.resize(static_cast<std::size_t>(got));
      got = sys.GetAttribute(old_fd, name, value.data(), value.size());
      if (got < 0) return fail();
      if (sys.SetAttribute(fd_, name, value.data(), static_cast<std::size_t>(got)) != 0) {
        return fail();
      }
      had_acl = had_acl || acl;
    }
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
    return false;
  }
  // What the directory's default ACL gave the new file goes.
  if (!had_acl && sys.RemoveAttribute(fd_, kAccessAcl) != 0 && errno != ENODATA &&
      !IsUnsupported(errno)) {
    return fail();
  }
  if (sys.Chmod(fd_, old.st_mode & 0777) != 0) return fail();
  unsigned old_flags = 0;
  if (sys.GetFlags(old_fd, &old_flags) != 0) old_flags = 0;
  unsigned new_flags = 0;
  if (sys.GetFlags(fd_, &new_flags) == 0 || (old_flags & kKeptFlags) != 0) {
    const unsigned wanted = (new_flags & ~kKeptFlags) | (old_flags & kKeptFlags);
    if (wanted != new_flags && sys.SetFlags(fd_, wanted) != 0) return fail();
  }
  return true;
}

Replacement::~Replacement() {
  if (phase_ != kDone) Abandon();
}

bool Replacement::Commit(int& error, bool& at_close) {
  TIDY_EXPECT_PHASE(kOpen);
  const ReplacementCalls& sys = Calls();
  at_close = false;
  // The close first: a copy whose close fails may not be whole.
  const int closing = unnamed_ ? std::exchange(probe_fd_, -1) : std::exchange(fd_, -1);
  if (sys.Close(closing) != 0) {
    error = errno;
    at_close = true;
    Abandon();
    return false;
  }
  phase_ = kClosed;
  bool named;
  {
    const SignalsHeld held;
    named = replaces_ ? NameExisting(error, at_close) : NameNew(error, at_close);
    if (named) {
      Disarm();
      temporary_.clear();
    }
  }
  if (!named) {
    Abandon();
    return false;
  }
  Finish();
  return true;
}

// Gives the unnamed copy `name` in its directory: through /proc, or where
// there is none, by the descriptor (which needs a capability).
int Replacement::LinkCopy(const char* name) {
  const ReplacementCalls& sys = Calls();
  const int linked = sys.Link(AT_FDCWD, proc_path_.c_str(), directory_, name, AT_SYMLINK_FOLLOW);
  if (linked == 0 || errno != ENOENT) return linked;
  return sys.Link(fd_, "", directory_, name, AT_EMPTY_PATH);
}

// A new output: the name must still be free.
bool Replacement::NameNew(int& error, bool& at_close) {
  TIDY_EXPECT_PHASE(kClosed);
  const ReplacementCalls& sys = Calls();
  const int at = directory_;
  const char* leaf = leaf_.c_str();
  if (unnamed_) {
    if (LinkCopy(leaf) != 0) {
      error = errno;
      return false;
    }
    if (sys.Close(std::exchange(fd_, -1)) != 0) {
      // Said once already at the first close; taken back if still the copy.
      error = errno;
      at_close = true;
      struct stat there {};
      if (sys.StatAt(at, leaf, &there, AT_SYMLINK_NOFOLLOW) == 0 && Same(there, own_)) {
        sys.Unlink(at, leaf);
      }
      return false;
    }
    return true;
  }
  const char* own = temporary_.c_str();
  if (sys.Rename(at, own, at, leaf, RENAME_NOREPLACE) == 0) return true;
  if (!IsUnsupported(errno)) {
    error = errno;
    return false;
  }
  // Without RENAME_NOREPLACE: a link never replaces either; the copy is
  // closed, so no data goes through a name that is gone.
  if (sys.Link(at, own, at, leaf, 0) == 0) {
    sys.Unlink(at, own);
    return true;
  }
  if (errno == EEXIST || errno == ENOENT || errno == ENOSPC || errno == EDQUOT || errno == EIO) {
    error = errno;
    return false;
  }
  // Neither (FUSE file systems without links): a rename after a look.
  return RenameAfterLook(nullptr, error);
}

// An existing output: exchanged with the copy, and exchanged back unless
// what came back is the file examined.
bool Replacement::NameExisting(int& error, bool& at_close) {
  TIDY_EXPECT_PHASE(kClosed);
  const ReplacementCalls& sys = Calls();
  const int at = directory_;
  const char* leaf = leaf_.c_str();
  if (unnamed_) {
    // A name of its own for the exchange, taken while the copy is open.
    int linked = -1;
    for (int attempt = 0; attempt < 8; ++attempt) {
      linked = LinkCopy(temporary_.c_str());
      if (linked == 0 || errno != EEXIST || !TemporaryName(temporary_)) break;
    }
    if (linked != 0) {
      error = errno;
      return false;
    }
    if (sys.Close(std::exchange(fd_, -1)) != 0) {
      error = errno;
      at_close = true;
      return false;  // Abandon removes the name of its own
    }
  }
  const char* own = temporary_.c_str();
  if (sys.Rename(at, own, at, leaf, RENAME_EXCHANGE) == 0) {
    struct stat back {};
    if (sys.StatAt(at, own, &back, AT_SYMLINK_NOFOLLOW) == 0 && Same(back, old_)) {
      sys.Unlink(at, own);  // the old output
      return true;
    }
    // Someone else's file came back: it goes back, as it was.
    sys.Rename(at, own, at, leaf, RENAME_EXCHANGE);
    error = EEXIST;
    return false;
  }
  if (errno == ENOENT) {  // the name is empty: the examined file is gone
    error = EEXIST;
    return false;
  }
  if (!IsUnsupported(errno)) {
    error = errno;
    return false;
  }
  // Without RENAME_EXCHANGE: a rename after a look, the old output held
  // against other runs meanwhile.
  return RenameAfterLook(&old_, error);
}

// The copy's own name renamed over the output's, right after a look that
// finds there `expected` (nullptr: nothing). The look and the rename are two
// steps: the last resort of file systems that have no single one.
bool Replacement::RenameAfterLook(const Examined* expected, int& error) {
  const ReplacementCalls& sys = Calls();
  struct stat there {};
  const bool found = sys.StatAt(directory_, leaf_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
  const bool as_expected =
      expected == nullptr ? !found && errno == ENOENT : found && Same(there, *expected);
  if (!as_expected) {
    error = EEXIST;
    return false;
  }
  if (sys.Rename(directory_, temporary_.c_str(), directory_, leaf_.c_str(), 0) != 0) {
    error = errno;
    return false;
  }
  return true;
}

void Replacement::Abandon() {
  if (phase_ == kDone) return;
  const ReplacementCalls& sys = Calls();
  {
    const SignalsHeld held;
    if (fd_ >= 0) sys.Close(std::exchange(fd_, -1));
    if (probe_fd_ >= 0) sys.Close(std::exchange(probe_fd_, -1));
    // The name of its own, where it has one: a copy made unnamed has one
    // only once the commit linked it.
    if (!temporary_.empty() && (!unnamed_ || phase_ == kClosed)) {
      struct stat there {};
      if (!own_known_ ||
          (sys.StatAt(directory_, temporary_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           Same(there, own_))) {
        sys.Unlink(directory_, temporary_.c_str());
      }
    }
    Disarm();
    temporary_.clear();
  }
  Finish();
}

// Lets go of the old output and the directory.
void Replacement::Finish() {
  const ReplacementCalls& sys = Calls();
  if (old_fd_ >= 0) sys.Close(std::exchange(old_fd_, -1));
  if (directory_ >= 0) sys.Close(std::exchange(directory_, -1));
  if (holds_size_limit_) ReleaseSizeLimitSignal();
  holds_size_limit_ = false;
  phase_ = kDone;
}

}  // namespace tidy::win::posix
