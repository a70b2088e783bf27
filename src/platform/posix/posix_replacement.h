// Replacing an output on Linux. The copy is written into a file of the run's
// own in the output's directory: an unnamed one (O_TMPFILE) where the file
// system has them, else one under a fresh name of its own. Only when it is
// whole and closed without error does it take the output's name, in one
// step: linkat (a new output; fails if anything took the name meanwhile) or
// renameat2 RENAME_EXCHANGE (an existing one, then a look at what came back:
// anything but the file examined is exchanged back, untouched). File systems
// without these get the nearest safe form, never writing through a file
// whose name is gone.
//
// Every system call of the replacement goes through Calls(), a table that
// tests may change entry by entry; debug builds check that the calls come in
// their order.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tidy::win::posix {

// clang-format off
// X(member, result, parameters, arguments)
#define TIDY_REPLACEMENT_CALLS(X)                                                             \
  X(Open, int, (int directory, const char* path, int flags, mode_t mode),                     \
    (directory, path, flags, mode))                                                           \
  X(Close, int, (int fd), (fd))                                                               \
  X(Dup, int, (int fd), (fd))                                                                 \
  X(Write, ssize_t, (int fd, const void* bytes, std::size_t count), (fd, bytes, count))       \
  X(Stat, int, (int fd, struct stat* info), (fd, info))                                       \
  X(StatAt, int, (int directory, const char* path, struct stat* info, int flags),             \
    (directory, path, info, flags))                                                           \
  X(Link, int, (int from_directory, const char* from, int to_directory, const char* to,       \
                int flags), (from_directory, from, to_directory, to, flags))                  \
  X(Rename, int, (int from_directory, const char* from, int to_directory, const char* to,     \
                  unsigned flags), (from_directory, from, to_directory, to, flags))           \
  X(Unlink, int, (int directory, const char* path), (directory, path))                        \
  X(Lock, int, (int fd, int operation), (fd, operation))                                      \
  X(Chown, int, (int fd, uid_t owner, gid_t group), (fd, owner, group))                       \
  X(Chmod, int, (int fd, mode_t mode), (fd, mode))                                            \
  X(ListAttributes, ssize_t, (int fd, char* names, std::size_t size), (fd, names, size))      \
  X(GetAttribute, ssize_t, (int fd, const char* name, void* value, std::size_t size),         \
    (fd, name, value, size))                                                                  \
  X(SetAttribute, int, (int fd, const char* name, const void* value, std::size_t size),       \
    (fd, name, value, size))                                                                  \
  X(RemoveAttribute, int, (int fd, const char* name), (fd, name))                             \
  X(GetFlags, int, (int fd, unsigned* flags), (fd, flags))                                    \
  X(SetFlags, int, (int fd, unsigned flags), (fd, flags))
// clang-format on

// The calls as the system makes them (each returns -1 with errno set on
// failure; Rename is renameat2, flags 0 a plain rename).
struct ReplacementCalls {
#define TIDY_MEMBER(member, result, parameters, arguments) result(*member) parameters;
  TIDY_REPLACEMENT_CALLS(TIDY_MEMBER)
#undef TIDY_MEMBER
};

// The calls in force: tests change entries and put them back from SystemCalls().
ReplacementCalls& Calls();
const ReplacementCalls& SystemCalls();

// The name a file of a run's own takes where the file system has no unnamed
// files (and, for a moment, while an existing output is exchanged): a user
// who finds one after a crash knows what it is.
inline constexpr char kTemporaryPrefix[] = ".tidybytes-";

// What an existing output was when examined.
struct Examined {
  dev_t device = 0;
  ino_t inode = 0;
};

class Replacement {
 public:
  // Prepares a replacement of `leaf` in `directory` (a descriptor, or
  // AT_FDCWD): `old` the file examined there, or nullptr for a new output,
  // which is made with `new_mode` (the umask applies). Nullptr with `error`
  // set to an errno value when it cannot be had: EEXIST when the name holds
  // something else than examined, EWOULDBLOCK when another run or program
  // holds the old output, EACCES or EPERM when it may not be replaced or a
  // right of it cannot be given, ENOMEM.
  static std::unique_ptr<Replacement> Prepare(int directory, const std::string& leaf,
                                              const Examined* old, mode_t new_mode, int& error);
  ~Replacement();  // abandons what was not committed
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // The descriptor the copy is written through.
  int Descriptor() const { return fd_; }
  // Closes the copy and puts it at the name. False with `error` set (EEXIST:
  // the name holds something else now) and `at_close` telling whether the
  // close failed; nothing of the copy is left then.
  bool Commit(int& error, bool& at_close);
  // Closes the copy and removes it; the name is not touched.
  void Abandon();

 private:
  Replacement() = default;
  bool TakeRightsOf(int old_fd, const struct stat& old, const struct stat& mine, int& error);
  int LinkCopy(const char* name);
  bool NameNew(int& error, bool& at_close);
  bool NameExisting(int& error, bool& at_close);
  bool RenameAfterLook(const Examined* expected, int& error);
  void Finish();

  int directory_ = -1;     // a descriptor of its own, or AT_FDCWD
  std::string leaf_;
  int fd_ = -1;            // the copy, open until the commit closes it
  int probe_fd_ = -1;      // an unnamed copy's second descriptor, closed to check the close
  int old_fd_ = -1;        // the old output, locked for this run
  bool replaces_ = false;
  Examined old_;           // the file examined at the name
  Examined own_;           // the copy
  bool own_known_ = false;
  std::string temporary_;  // the copy's own name while it has one (or will, to be exchanged)
  std::string proc_path_;  // an unnamed copy as /proc names it, for linkat
  bool unnamed_ = false;   // made by O_TMPFILE
  bool holds_size_limit_ = false;
  int phase_ = 0;          // for the check of the order (debug builds)
};

}  // namespace tidy::win::posix
