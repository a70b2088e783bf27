// File side of the POSIX layer: descriptors are the handles; Windows share
// modes are kept in a table of open files (within the process) and in flock
// locks (between processes); attributes come from the mode bits; a directory
// search lists one directory and filters it by a wildcard.
//
// The name that a run writes to is fixed at the first step on it: its
// directory is opened once and every later step (the look, the deletion, the
// second look, the creation) acts in that directory on the name in it, so
// that exchanging a directory of the path in between changes nothing. At
// that first step a name of one of this process's own descriptors ("-",
// "/dev/stdout", "/dev/fd/N", ...), a FIFO, a terminal or /dev/null is taken
// as a stream to write as it stands. The program never follows a link
// itself: a stream is opened by its name, so the kernel's rules on links
// apply.
//
// An output file is never deleted or written in place: the replacement
// (posix_replacement.cpp) makes the copy in a file of its own and puts it at
// the name, in one step, only when it is whole.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix/posix_replacement.h"
#include "platform/posix/posix_win_api.h"

// Inputs of 2 GiB and more: on 32-bit Linux only the 64-bit calls give their
// size (the build defines _FILE_OFFSET_BITS=64).
static_assert(sizeof(off_t) == 8, "off_t must be 64 bits: build with _FILE_OFFSET_BITS=64");

namespace tidy::win {

namespace {

// A regular file opened by CreateFileA, for the share rules.
struct OpenRecord {
  dev_t device;
  ino_t inode;
  DWORD access;
  DWORD share;
};

// One directory search: the names that matched, handed out in order.
struct Search {
  std::string directory;  // up to and including the last "/"; empty for the current one
  std::vector<std::string> names;
  std::size_t next = 0;
};

// Search handles live far above any descriptor, so the two never meet.
constexpr HANDLE kFirstSearchHandle = HANDLE{1} << 30;

// A descriptor that is closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// The output name as fixed at the first step on it.
struct Place {
  enum class Kind {
    kName,        // a name to look at, delete and create
    kStream,      // a FIFO, terminal or /dev/null, written as it stands
    kDescriptor,  // one of this process's descriptors, written through
  };
  std::string name;               // as given: later steps on the same name use this place
  bool relative = true;
  dev_t cwd_device = 0;           // the current directory a relative name was fixed in
  ino_t cwd_inode = 0;
  Fd directory;                   // the directory part, opened once; none: the current one
  int directory_error = 0;        // errno when the directory part could not be opened
  std::string leaf;               // the name in that directory
  bool guarded = false;           // under /proc or /sys: nothing there is ever deleted
  // A link that another user planted in a sticky world-writable directory,
  // or a device that is no stream: neither written nor deleted.
  bool refused = false;
  Kind kind = Kind::kName;
  dev_t stream_device = 0;        // kStream: the device or FIFO judged, checked again once open
  ino_t stream_inode = 0;
  int descriptor = -1;            // kDescriptor
  // What the name held when the replacement examined it.
  bool examined = false;
  dev_t examined_device = 0;
  ino_t examined_inode = 0;

  Place() = default;
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

  int Directory() const { return directory.Get() >= 0 ? directory.Get() : AT_FDCWD; }
};

}  // namespace

struct PosixWinApi::FileState {
  std::map<int, OpenRecord> open;  // by descriptor
  std::map<HANDLE, Search> searches;
  HANDLE next_search = kFirstSearchHandle;
  std::unique_ptr<Place> output;  // the name of the steps in progress
  std::set<int> streams;          // descriptors handed out as they are ("-", "/dev/fd/N")
  // The replacements in the making, by the descriptor their copy is written through.
  std::map<int, std::unique_ptr<posix::Replacement>> replacements;
};

PosixWinApi::FileState* PosixWinApi::MakeFileState() { return new FileState(); }
void PosixWinApi::FileStateDeleter::operator()(FileState* state) const { delete state; }

namespace {

int Descriptor(HANDLE handle) {
  return handle >= 0 && handle <= INT_MAX ? static_cast<int>(handle) : -1;
}

// The layer's own last-error code, whatever double Sys() may be.
void SetError(DWORD code) { ThePosixWinApi().SetLastError(code); }

// read() and write() give EBADF for a descriptor that is open but lacks the
// access; Windows calls that "access denied".
void SetIoError(int error, int fd) {
  if (error == EBADF && ::fcntl(fd, F_GETFL) != -1) error = EACCES;
  SetLastErrorFromErrno(error);
}

int OpenRetrying(const char* name, int flags) {
  int fd;
  do {
    fd = ::open(name, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenAtRetrying(int directory, const char* name, int flags, mode_t mode = 0666) {
  int fd;
  do {
    fd = ::openat(directory, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the place's stream by its name, through the kernel, and checks that
// it is still the FIFO or device judged at the first step. A FIFO waits for
// its reader, as a shell's redirection does.
int OpenStream(const Place& place, int flags) {
  const int fd = OpenAtRetrying(place.Directory(), place.leaf.c_str(), flags | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat info;
  const bool same = ::fstat(fd, &info) == 0 &&
                    (S_ISCHR(info.st_mode) ? info.st_rdev == place.stream_device
                                           : S_ISFIFO(info.st_mode) &&
                                                 info.st_dev == place.stream_device &&
                                                 info.st_ino == place.stream_inode);
  if (!same) {
    ::close(fd);
    errno = EEXIST;
    return -1;
  }
  return fd;
}

// The permission bits a new output is made with (the umask still applies):
// the read and write bits of the file it copies, as cp gives them; 0666 for
// a copy of a pipe or device, as a shell's redirection gives.
mode_t ModeForNew(HANDLE like) {
  struct stat info;
  if (like >= 0 && like <= INT_MAX && ::fstat(static_cast<int>(like), &info) == 0 &&
      S_ISREG(info.st_mode)) {
    return info.st_mode & 0666;
  }
  return 0666;
}

// Windows rule: each side's access must be allowed by the other's share mode.
bool AccessAllowed(DWORD access, DWORD share) {
  return (!(access & GENERIC_READ) || (share & FILE_SHARE_READ)) &&
         (!(access & GENERIC_WRITE) || (share & FILE_SHARE_WRITE));
}

bool SameFile(const OpenRecord& record, const struct stat& info) {
  return record.device == info.st_dev && record.inode == info.st_ino;
}

struct Found {
  DWORD attributes;
  std::uint64_t size;
};

// The attributes of `path` (relative to `directory`); false (errno set) when
// nothing is there. A symbolic link gives its own bit; the kind and the
// read-only bit come from what it points to. A leading "." hides a name from
// listings only: it protects nothing.
bool Examine(int directory, const char* path, Found& found) {
  struct stat entry;
  if (::fstatat(directory, path, &entry, AT_SYMLINK_NOFOLLOW) != 0) return false;
  DWORD attributes = 0;
  struct stat target = entry;
  if (S_ISLNK(entry.st_mode)) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (::fstatat(directory, path, &target, 0) != 0) target = entry;  // dangling: the link alone
  }
  if (S_ISDIR(target.st_mode)) {
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
  } else if (S_ISREG(target.st_mode)) {
    if ((target.st_mode & 0222) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  } else if (!S_ISLNK(target.st_mode)) {
    attributes |= FILE_ATTRIBUTE_SYSTEM;  // FIFO, socket, device
  }
  found.attributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  found.size = S_ISREG(target.st_mode) ? static_cast<std::uint64_t>(target.st_size) : 0;
  return true;
}

bool IsDescriptorNumber(std::string_view text, int& number) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != text.npos) {
    return false;
  }
  std::from_chars(text.data(), text.data() + text.size(), number);
  return true;
}

// The descriptor that `name` gives this process by its text alone ("-",
// "/dev/stdout", "/dev/fd/N", "/proc/self/fd/N"), or -1. These names are
// links the kernel makes for the process: followed as links, a file would be
// opened anew, at its start, instead of written where its owner stands.
int OwnDescriptorNamed(std::string_view name) {
  if (name == "-" || name == "/dev/stdout") return 1;
  if (name == "/dev/stdin") return 0;
  if (name == "/dev/stderr") return 2;
  for (const std::string_view table : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"}) {
    int number = -1;
    if (name.starts_with(table) && IsDescriptorNumber(name.substr(table.size()), number)) {
      return number;
    }
  }
  return -1;
}

// Whether the directory `place` was fixed in lies under /proc or /sys, whose
// files are the kernel's: nothing there is deleted.
bool UnderKernelFiles(const Place& place, const std::string& directory_part) {
  char buffer[PATH_MAX];
  std::string where;
  if (place.directory.Get() >= 0) {
    const std::string entry = "/proc/self/fd/" + std::to_string(place.directory.Get());
    const ssize_t got = ::readlink(entry.c_str(), buffer, sizeof buffer - 1);
    if (got > 0) {
      where.assign(buffer, static_cast<std::size_t>(got));
    } else if (::realpath(directory_part.c_str(), buffer) != nullptr) {
      where = buffer;
    }
  } else if (::getcwd(buffer, sizeof buffer) != nullptr) {
    where = buffer;
  }
  const auto under = [&where](std::string_view top) {
    return where == top || (where.starts_with(top) && where[top.size()] == '/');
  };
  return under("/proc") || under("/sys");
}

// A link in a sticky directory that anyone may write into, made by neither
// the caller nor the directory's owner: whoever made it chose where the
// caller's data would go.
bool PlantedLink(int directory, const struct stat& link) {
  struct stat holder;
  const int got = directory == AT_FDCWD ? ::stat(".", &holder) : ::fstat(directory, &holder);
  if (got != 0) return true;  // unknown: not followed
  return (holder.st_mode & S_ISVTX) != 0 && (holder.st_mode & S_IWOTH) != 0 &&
         link.st_uid != ::geteuid() && link.st_uid != holder.st_uid;
}

// Whether a directory of `directory_part` (ending with "/") is reached
// through a link planted in a sticky directory: the output would land where
// that link's maker chose.
bool PlantedOnTheWay(const std::string& directory_part) {
  for (std::size_t end = directory_part.find('/', 1); end != std::string::npos;
       end = directory_part.find('/', end + 1)) {
    const std::string component = directory_part.substr(0, end);
    struct stat link;
    if (::lstat(component.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) continue;
    const auto parent_end = component.rfind('/');
    const std::string parent = parent_end == std::string::npos ? "."
                               : parent_end == 0              ? "/"
                                                              : component.substr(0, parent_end);
    const Fd holder(OpenRetrying(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (holder.Get() < 0 || PlantedLink(holder.Get(), link)) return true;
  }
  return false;
}

// Character devices that take a stream of text: terminals and /dev/null.
// Any other device (a disk, /dev/watchdog, /dev/kmsg, /dev/zero) could do
// something else with the data, or with being opened.
bool IsTextDevice(dev_t device) {
  const unsigned major_number = major(device), minor_number = minor(device);
  if (major_number == 1) return minor_number == 3;                       // /dev/null
  if (major_number == 5) return minor_number == 0 || minor_number == 1;  // /dev/tty, console
  return major_number == 4 ||                                            // virtual, serial
         (major_number >= 136 && major_number <= 143) ||                 // pseudo-terminals
         major_number == 166 || major_number == 188 || major_number == 204;  // USB, serial
}

// Decides what `place` names: one of this process's descriptors, a stream
// to write as it stands (a FIFO, a terminal or /dev/null of this user or of
// root, named or reached through links the kernel follows), or a name.
// A planted link, a device that is no stream, or someone else's FIFO or
// terminal is refused.
void JudgeStream(Place& place) {
  if (place.directory_error != 0 || place.leaf.find('/') != std::string::npos) return;
  const int directory = place.Directory();
  struct stat entry;
  if (::fstatat(directory, place.leaf.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISLNK(entry.st_mode)) {
    if (PlantedLink(directory, entry)) {
      place.refused = true;
      return;
    }
    // Through the kernel, whose rules on links apply.
    if (::fstatat(directory, place.leaf.c_str(), &entry, 0) != 0) return;
  }
  if (S_ISBLK(entry.st_mode)) {
    place.refused = true;
  } else if (S_ISFIFO(entry.st_mode) || S_ISCHR(entry.st_mode)) {
    const bool mine = entry.st_uid == ::geteuid() || entry.st_uid == 0;
    if (!mine || (S_ISCHR(entry.st_mode) && !IsTextDevice(entry.st_rdev))) {
      place.refused = true;
      return;
    }
    place.kind = Place::Kind::kStream;
    place.stream_device = S_ISCHR(entry.st_mode) ? entry.st_rdev : entry.st_dev;
    place.stream_inode = S_ISCHR(entry.st_mode) ? 0 : entry.st_ino;
  }
}

// Fixes `name` as the output's place, or gives the place already fixed for it
// (a relative name only while the current directory is the same). Nullptr
// with the error set when memory runs out.
Place* PlaceOf(std::unique_ptr<Place>& output, const char* name) {
  struct stat here {};
  const bool relative = name[0] != '/';
  if (relative) ::stat(".", &here);
  if (output != nullptr && output->name == name &&
      (!relative || (output->cwd_device == here.st_dev && output->cwd_inode == here.st_ino))) {
    return output.get();
  }
  try {
    auto place = std::make_unique<Place>();
    place->name = name;
    place->relative = relative;
    place->cwd_device = here.st_dev;
    place->cwd_inode = here.st_ino;
    // One of this process's descriptors, judged before the place opens any
    // of its own, which could take the very number named.
    const int own = OwnDescriptorNamed(name);
    if (own >= 0 && (::fcntl(own, F_GETFD) != -1 || place->name == "-")) {
      place->kind = Place::Kind::kDescriptor;  // "-" with standard output closed: no output
      place->descriptor = own;
      output = std::move(place);
      return output.get();
    }
    const std::string_view text(name);
    const auto slash = text.rfind('/');
    const std::string_view leaf = slash == text.npos ? text : text.substr(slash + 1);
    std::string directory_part;
    if (leaf.empty() || leaf == "." || leaf == "..") {
      place->leaf = text;  // a directory by its name: looked at as a whole
    } else {
      place->leaf = leaf;
      if (slash != text.npos) {
        directory_part = text.substr(0, slash + 1);
        const int fd = OpenRetrying(directory_part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) place->directory_error = errno;
        place->directory.Reset(fd);
      }
    }
    if (place->directory_error == 0) place->guarded = UnderKernelFiles(*place, directory_part);
    place->refused = PlantedOnTheWay(directory_part);
    JudgeStream(*place);
    output = std::move(place);
    return output.get();
  } catch (const std::bad_alloc&) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

// False, with the error set, when the directory part of the place could not
// be opened at the first step.
bool DirectoryUsable(const Place& place) {
  if (place.directory_error == 0) return true;
  const int error = place.directory_error;
  SetError(error == ENOENT || error == ENOTDIR ? ERROR_PATH_NOT_FOUND : LastErrorFromErrno(error));
  return false;
}

// The error of a step on the place's name.
void SetNameError(const Place& place, int error) {
  if (place.leaf.find('/') != std::string::npos) {
    SetLastErrorFromErrno(error, place.leaf.c_str());
  } else {
    SetLastErrorFromErrno(error);
  }
}

constexpr DWORD kStreamAttributes = FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_SYSTEM;

// The attributes of the place's name; false with the error set when nothing
// is there. A stream is a device, and what lies under /proc or /sys or was
// refused is a system file: neither is ever deleted.
bool ExaminePlace(const Place& place, Found& found) {
  if (place.kind == Place::Kind::kDescriptor && ::fcntl(place.descriptor, F_GETFD) == -1) {
    SetError(ERROR_INVALID_HANDLE);  // "-" with standard output closed
    return false;
  }
  if (place.kind != Place::Kind::kName) {
    found = Found{kStreamAttributes, 0};
    return true;
  }
  if (!DirectoryUsable(place)) return false;
  if (!Examine(place.Directory(), place.leaf.c_str(), found)) {
    SetNameError(place, errno);
    return false;
  }
  if (place.guarded || place.refused) {
    found.attributes = (found.attributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_SYSTEM;
  }
  return true;
}

void FillFindData(FindData* data, std::string_view name, const Found& found) {
  *data = FindData{};
  data->dwFileAttributes = found.attributes;
  data->nFileSizeHigh = static_cast<DWORD>(found.size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(found.size & 0xFFFFFFFFu);
  std::memcpy(data->cFileName, name.data(), std::min(name.size(), MAX_PATH - 1));
}

// "*" any run of bytes, "?" exactly one, "*.*" every name; byte for byte.
bool Matches(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*") return true;
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Fills `data` with the search's next entry that still exists.
bool NextEntry(Search& search, FindData* data) {
  while (search.next < search.names.size()) {
    const std::string& name = search.names[search.next++];
    const std::string path = search.directory + name;
    Found found;
    if (!Examine(AT_FDCWD, path.c_str(), found)) continue;  // gone since the listing
    FillFindData(data, name, found);
    return true;
  }
  return false;
}

}  // namespace

HANDLE PosixWinApi::CreateFileA(const char* name, DWORD access, DWORD share, SecurityAttributes*,
                                DWORD disposition, DWORD, HANDLE template_file) {
  if (IsConsoleName(name)) return OpenConsole(name);
  const bool reads = (access & GENERIC_READ) != 0;
  const bool writes = (access & GENERIC_WRITE) != 0;
  // Close-on-exec: nothing is spawned, and no handle should leak if it were.
  const int flags = O_CLOEXEC | (reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY);
  int fd = -1;
  if (disposition == OPEN_EXISTING) {
    // "-" is standard input to read (standard output to write), as it stands.
    if (std::strcmp(name, "-") == 0) return HandOutDescriptor(writes ? 1 : 0);
    fd = OpenRetrying(name, flags);
    if (fd < 0) {
      SetLastErrorFromErrno(errno, name);
      return INVALID_HANDLE_VALUE;
    }
  } else if (disposition == CREATE_NEW || disposition == OPEN_ALWAYS ||
             disposition == CREATE_ALWAYS) {
    // The last step on the output: it acts where the first step fixed it.
    Place* place = PlaceOf(files_->output, name);
    if (place == nullptr) return INVALID_HANDLE_VALUE;
    const std::unique_ptr<Place> done = std::move(files_->output);
    if (place->kind == Place::Kind::kDescriptor) return HandOutDescriptor(place->descriptor);
    if (!DirectoryUsable(*place)) return INVALID_HANDLE_VALUE;
    if (place->refused) {
      SetError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    if (place->kind == Place::Kind::kStream) {
      fd = OpenStream(*place, flags);
    } else {
      // A new file, whatever the disposition: what another program put at
      // the name since the first look is never opened. (Outputs are made by
      // the replacement; this is the plain creation of the interface.)
      fd = OpenAtRetrying(place->Directory(), place->leaf.c_str(),
                          flags | O_CREAT | O_EXCL | O_NOFOLLOW, ModeForNew(template_file));
    }
    if (fd < 0) {
      struct stat there;
      if (errno == EEXIST &&
          ::fstatat(place->Directory(), place->leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(there.st_mode)) {
        SetError(ERROR_ACCESS_DENIED);  // as Windows says of a directory
      } else if (errno == EEXIST) {
        SetError(ERROR_FILE_EXISTS);
      } else {
        SetNameError(*place, errno);
      }
      return INVALID_HANDLE_VALUE;
    }
  } else {
    SetError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto refuse = [fd](DWORD code) {
    ::close(fd);
    SetError(code);
    return INVALID_HANDLE_VALUE;
  };
  struct stat info;
  if (::fstat(fd, &info) != 0) return refuse(LastErrorFromErrno(errno));
  if (S_ISDIR(info.st_mode)) return refuse(ERROR_ACCESS_DENIED);

  // Share modes bind regular files; devices and pipes are shared freely.
  if (S_ISREG(info.st_mode)) {
    for (const auto& [other, record] : files_->open) {
      if (SameFile(record, info) &&
          !(AccessAllowed(access, record.share) && AccessAllowed(record.access, share))) {
        return refuse(ERROR_SHARING_VIOLATION);
      }
    }
    // Other processes: exclusive when nothing is shared, so two runs never
    // write one output. A shared open takes a shared lock where it can, but
    // a lock that some other program holds does not make a file unreadable;
    // nor does a file system without flock support.
    if (::flock(fd, (share == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 && errno == EWOULDBLOCK &&
        share == 0) {
      return refuse(ERROR_SHARING_VIOLATION);
    }
    if (reads) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    try {
      files_->open[fd] = OpenRecord{info.st_dev, info.st_ino, access, share};
    } catch (const std::bad_alloc&) {
      return refuse(ERROR_NOT_ENOUGH_MEMORY);
    }
  }
  return fd;
}

// One of the process's own descriptors as the handle, to be written or read
// as it stands: it keeps the position its owner left.
HANDLE PosixWinApi::HandOutDescriptor(int fd) {
  if (::fcntl(fd, F_GETFD) == -1) {
    SetError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  }
  try {
    files_->streams.insert(fd);
  } catch (const std::bad_alloc&) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  return fd;
}

DWORD PosixWinApi::GetFileType(HANDLE file) {
  struct stat info;
  if (::fstat(Descriptor(file), &info) != 0) {
    SetLastErrorFromErrno(errno);
    return FILE_TYPE_UNKNOWN;
  }
  // A descriptor handed out as it stands is a stream even on a disk file: it
  // is read from where its owner left it, to its end.
  if (S_ISREG(info.st_mode) && files_->streams.count(Descriptor(file)) == 0) return FILE_TYPE_DISK;
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_CHAR;  // terminals and other devices
}

DWORD PosixWinApi::SetFilePointer(HANDLE file, LONG distance, LONG* distance_high,
                                  DWORD method) {
  int whence;
  switch (method) {
    case FILE_BEGIN: whence = SEEK_SET; break;
    case FILE_CURRENT: whence = SEEK_CUR; break;
    case FILE_END: whence = SEEK_END; break;
    default:
      SetError(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
  }
  if (files_->streams.count(Descriptor(file)) != 0) {  // its owner's position: not moved
    if (distance_high != nullptr) *distance_high = 0;
    return 0;
  }
  const std::int64_t offset =
      distance_high == nullptr
          ? distance
          : std::int64_t{*distance_high} * 4294967296LL + static_cast<DWORD>(distance);
  const off_t at = ::lseek(Descriptor(file), static_cast<off_t>(offset), whence);
  if (at < 0) {
    if (errno == ESPIPE) {  // pipes and terminals have no position: nothing to move
      if (distance_high != nullptr) *distance_high = 0;
      return 0;
    }
    SetLastErrorFromErrno(errno);
    return INVALID_SET_FILE_POINTER;
  }
  const auto position = static_cast<std::uint64_t>(at);
  if (distance_high != nullptr) *distance_high = static_cast<LONG>(position >> 32);
  return static_cast<DWORD>(position & 0xFFFFFFFFu);
}

DWORD PosixWinApi::GetFileSize(HANDLE file, DWORD* size_high) {
  struct stat info;
  if (::fstat(Descriptor(file), &info) != 0) {
    SetLastErrorFromErrno(errno);
    return INVALID_FILE_SIZE;
  }
  const auto size = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
  if (size_high != nullptr) *size_high = static_cast<DWORD>(size >> 32);
  return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

BOOL PosixWinApi::ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read, void*) {
  *read = 0;
  const int fd = Descriptor(file);
  ssize_t got;
  do {
    got = ::read(fd, buffer, count);
  } while (got == -1 && errno == EINTR);
  if (got < 0) {
    SetIoError(errno, fd);
    return kFalse;
  }
  *read = static_cast<DWORD>(got);
  return kTrue;
}

BOOL PosixWinApi::WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written,
                            void*) {
  // All the bytes or an error: a short write is continued.
  *written = 0;
  const int fd = Descriptor(file);
  const char* bytes = static_cast<const char*>(buffer);
  while (*written < count) {
    const ssize_t put = posix::Calls().Write(fd, bytes + *written, count - *written);
    if (put < 0) {
      if (errno == EINTR) continue;
      SetIoError(errno, fd);
      return kFalse;
    }
    *written += static_cast<DWORD>(put);
  }
  return kTrue;
}

BOOL PosixWinApi::CloseHandle(HANDLE object) {
  if (CloseConsole(object)) return kTrue;
  const int fd = Descriptor(object);
  if (fd < 0) {
    SetError(ERROR_INVALID_HANDLE);  // a search handle is closed with FindClose
    return kFalse;
  }
  const auto replacement = files_->replacements.find(fd);
  if (replacement != files_->replacements.end()) {  // closed before its commit: abandoned
    files_->replacements.erase(replacement);
    return kTrue;
  }
  files_->open.erase(fd);  // before close(): the number may be handed out again
  files_->streams.erase(fd);
  if (::close(fd) != 0) {
    SetLastErrorFromErrno(errno);
    return kFalse;
  }
  return kTrue;
}

BOOL PosixWinApi::GetFileInformationByHandle(HANDLE file, FileIdentity* identity) {
  struct stat info;
  if (::fstat(Descriptor(file), &info) != 0) {
    SetLastErrorFromErrno(errno);
    return kFalse;
  }
  // Pipes, terminals and other devices are streams, not files one could
  // overwrite: reading and writing one terminal is no copy onto itself.
  if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
    SetError(ERROR_INVALID_FUNCTION);
    return kFalse;
  }
  const auto device = static_cast<std::uint64_t>(info.st_dev);
  const auto inode = static_cast<std::uint64_t>(info.st_ino);
  identity->dwVolumeSerialNumber = static_cast<DWORD>(device ^ (device >> 32));
  identity->nFileIndexHigh = static_cast<DWORD>(inode >> 32);
  identity->nFileIndexLow = static_cast<DWORD>(inode & 0xFFFFFFFFu);
  return kTrue;
}

DWORD PosixWinApi::GetFileAttributesA(const char* name) {
  const Place* place = PlaceOf(files_->output, name);
  Found found;
  if (place == nullptr || !ExaminePlace(*place, found)) return INVALID_FILE_ATTRIBUTES;
  return found.attributes;
}

HANDLE PosixWinApi::FindFirstFileA(const char* pattern, FindData* data) {
  const std::string_view text(pattern);
  const auto slash = text.rfind('/');
  const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view name = text.substr(name_start);
  try {
    Search search;
    search.directory.assign(text.substr(0, name_start));
    if (name.find_first_of("*?") == std::string_view::npos) {
      // No wildcard: the pattern names one entry, looked at where the first
      // step on the name fixed it; nothing is listed.
      if (name.empty()) {
        SetError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
      }
      const Place* place = PlaceOf(files_->output, pattern);
      Found found;
      if (place == nullptr || !ExaminePlace(*place, found)) return INVALID_HANDLE_VALUE;
      FillFindData(data, name, found);
      const HANDLE handle = files_->next_search++;
      files_->searches.emplace(handle, std::move(search));
      return handle;
    } else {
      const std::string directory = search.directory.empty() ? "." : search.directory;
      DIR* listing = ::opendir(directory.c_str());
      if (listing == nullptr) {
        const int error = errno;
        SetError(error == ENOENT || error == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                     : LastErrorFromErrno(error));
        return INVALID_HANDLE_VALUE;
      }
      errno = 0;
      while (const dirent* entry = ::readdir(listing)) {
        if (Matches(name, entry->d_name)) search.names.emplace_back(entry->d_name);
      }
      const int error = errno;
      ::closedir(listing);
      if (error != 0) {
        SetLastErrorFromErrno(error);
        return INVALID_HANDLE_VALUE;
      }
    }
    if (!NextEntry(search, data)) {
      SetError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    const HANDLE handle = files_->next_search++;
    files_->searches.emplace(handle, std::move(search));
    return handle;
  } catch (const std::bad_alloc&) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
}

BOOL PosixWinApi::FindNextFileA(HANDLE search, FindData* data) {
  const auto found = files_->searches.find(search);
  if (found == files_->searches.end()) {
    SetError(ERROR_INVALID_HANDLE);
    return kFalse;
  }
  if (!NextEntry(found->second, data)) {
    SetError(ERROR_NO_MORE_FILES);
    return kFalse;
  }
  return kTrue;
}

BOOL PosixWinApi::FindClose(HANDLE search) {
  if (files_->searches.erase(search) == 0) {
    SetError(ERROR_INVALID_HANDLE);
    return kFalse;
  }
  return kTrue;
}

namespace {
// Why the entry `leaf` in `directory`, as `entry` describes it, may be
// neither removed nor replaced; 0 when it may. A directory, or a regular
// file without a write bit or that the caller may not write (its bits or its
// ACL say so), stays (a symbolic link goes itself, whatever it points to);
// so does a file open here without delete sharing (the input, say).
DWORD WhyItStays(const std::map<int, OpenRecord>& open, int directory, const char* leaf,
                 const struct stat& entry) {
  if (S_ISDIR(entry.st_mode) ||
      (S_ISREG(entry.st_mode) &&
       ((entry.st_mode & 0222) == 0 || ::faccessat(directory, leaf, W_OK, AT_EACCESS) != 0))) {
    return ERROR_ACCESS_DENIED;
  }
  for (const auto& [fd, record] : open) {
    if (SameFile(record, entry) && !(record.share & FILE_SHARE_DELETE)) {
      return ERROR_SHARING_VIOLATION;
    }
  }
  return 0;
}
}  // namespace

BOOL PosixWinApi::DeleteFileA(const char* name) {
  Place* place = PlaceOf(files_->output, name);
  if (place == nullptr) return kFalse;
  // A stream is written as it stands; nothing under /proc or /sys goes, nor
  // what was refused.
  if (place->kind != Place::Kind::kName || place->guarded || place->refused) {
    SetError(ERROR_ACCESS_DENIED);
    return kFalse;
  }
  if (!DirectoryUsable(*place)) return kFalse;
  const int directory = place->Directory();
  const char* leaf = place->leaf.c_str();
  struct stat entry;
  if (::fstatat(directory, leaf, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    SetNameError(*place, errno);
    return kFalse;
  }
  if (const DWORD stays = WhyItStays(files_->open, directory, leaf, entry); stays != 0) {
    SetError(stays);
    return kFalse;
  }
  // Another process that holds the file (any lock) keeps it: probe with an
  // exclusive lock held across the unlink. And only the file looked at goes:
  // one that another run put at the name meanwhile is left to it.
  Fd probe;
  struct stat seen;
  bool held = false;
  if (S_ISREG(entry.st_mode)) {
    probe.Reset(OpenAtRetrying(directory, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                                                    O_CLOEXEC));
    held = probe.Get() >= 0 && ::fstat(probe.Get(), &seen) == 0 && SameInode(seen, entry) &&
           ::flock(probe.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  }
  const bool replaced = probe.Get() >= 0 ? !SameInode(seen, entry)
                                         : ::fstatat(directory, leaf, &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
                                               !SameInode(seen, entry);
  if (held || replaced) {
    SetError(ERROR_SHARING_VIOLATION);
    return kFalse;
  }
  if (::unlinkat(directory, leaf, 0) != 0) {
    SetNameError(*place, errno);
    return kFalse;
  }
  return kTrue;
}

namespace {
void FillIdentity(const struct stat& info, FileIdentity* identity) {
  const auto device = static_cast<std::uint64_t>(info.st_dev);
  const auto inode = static_cast<std::uint64_t>(info.st_ino);
  identity->dwVolumeSerialNumber = static_cast<DWORD>(device ^ (device >> 32));
  identity->nFileIndexHigh = static_cast<DWORD>(inode >> 32);
  identity->nFileIndexLow = static_cast<DWORD>(inode & 0xFFFFFFFFu);
}
}  // namespace

BOOL PosixWinApi::ExamineOutput(const char* name, ExaminedOutput* examined) {
  *examined = ExaminedOutput{};
  Place* place = PlaceOf(files_->output, name);
  if (place == nullptr) return kFalse;
  place->examined = false;
  struct stat entry {};
  if (place->kind == Place::Kind::kDescriptor) {
    if (::fstat(place->descriptor, &entry) != 0) {
      SetError(ERROR_INVALID_HANDLE);
      return kFalse;
    }
  } else {
    if (!DirectoryUsable(*place)) {
      // A directory on the way that is not there: nothing is at the name.
      return GetLastError() == ERROR_PATH_NOT_FOUND ? (SetError(0), kTrue) : kFalse;
    }
    if (::fstatat(place->Directory(), place->leaf.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return kTrue;
      SetNameError(*place, errno);
      return kFalse;
    }
  }
  place->examined = true;
  place->examined_device = entry.st_dev;
  place->examined_inode = entry.st_ino;
  examined->exists = kTrue;
  FillIdentity(entry, &examined->identity);
  return kTrue;
}

HANDLE PosixWinApi::PrepareReplacement(const char* name, const ExaminedOutput* examined,
                                       HANDLE like) {
  Place* place = PlaceOf(files_->output, name);
  if (place == nullptr) return INVALID_HANDLE_VALUE;
  const bool replaces = examined != nullptr && examined->exists != kFalse;
  // A stream is written as it stands; nothing under /proc or /sys is
  // replaced, nor what was refused.
  if (place->kind != Place::Kind::kName || place->guarded || place->refused) {
    SetError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (!DirectoryUsable(*place)) return INVALID_HANDLE_VALUE;
  // A directory named as such ("d/", "."): no file can take that name.
  if (place->leaf.find('/') != std::string::npos || place->leaf == "." || place->leaf == "..") {
    SetError(replaces ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const int directory = place->Directory();
  const char* leaf = place->leaf.c_str();
  posix::Examined old;
  if (replaces) {
    struct stat looked {};
    looked.st_dev = place->examined_device;
    looked.st_ino = place->examined_inode;
    FileIdentity identity;
    FillIdentity(looked, &identity);
    if (!place->examined || !SameIdentity(identity, examined->identity)) {
      SetError(ERROR_FILE_EXISTS);  // not what this place examined
      return INVALID_HANDLE_VALUE;
    }
    old = posix::Examined{place->examined_device, place->examined_inode};
    struct stat entry {};
    if (::fstatat(directory, leaf, &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        entry.st_dev != old.device || entry.st_ino != old.inode) {
      SetError(ERROR_FILE_EXISTS);
      return INVALID_HANDLE_VALUE;
    }
    // Only a file or a link is replaced by a file.
    DWORD stays = S_ISREG(entry.st_mode) || S_ISLNK(entry.st_mode) ? 0 : ERROR_ACCESS_DENIED;
    if (stays == 0) stays = WhyItStays(files_->open, directory, leaf, entry);
    if (stays != 0) {
      SetError(stays);
      return INVALID_HANDLE_VALUE;
    }
  }
  int error = 0;
  std::unique_ptr<posix::Replacement> made = posix::Replacement::Prepare(
      directory, place->leaf, replaces ? &old : nullptr, ModeForNew(like), error);
  if (made == nullptr) {
    switch (error) {
      case EEXIST: SetError(ERROR_FILE_EXISTS); break;
      case EWOULDBLOCK: SetError(ERROR_SHARING_VIOLATION); break;
      case EACCES:
      case EPERM:
      case EROFS: SetError(replaces ? ERROR_ACCESS_DENIED : LastErrorFromErrno(error)); break;
      default: SetNameError(*place, error); break;
    }
    return INVALID_HANDLE_VALUE;
  }
  const int fd = made->Descriptor();
  try {
    files_->replacements[fd] = std::move(made);
  } catch (const std::bad_alloc&) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  return fd;
}

namespace {
// Takes the replacement `handle` out of `state`: its steps on the name end
// with the caller's. Nullptr with the error set when it is none.
std::unique_ptr<posix::Replacement> TakeReplacement(PosixWinApi::FileState& state, HANDLE handle) {
  const auto found = state.replacements.find(Descriptor(handle));
  if (found == state.replacements.end()) {
    SetError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::unique_ptr<posix::Replacement> taken = std::move(found->second);
  state.replacements.erase(found);
  state.output.reset();
  return taken;
}
}  // namespace

BOOL PosixWinApi::CommitReplacement(HANDLE replacement, ReplacementStep* failed) {
  *failed = ReplacementStep::kName;
  const std::unique_ptr<posix::Replacement> done = TakeReplacement(*files_, replacement);
  if (done == nullptr) return kFalse;
  int error = 0;
  bool at_close = false;
  if (!done->Commit(error, at_close)) {
    *failed = at_close ? ReplacementStep::kClose : ReplacementStep::kName;
    if (error == EEXIST && !at_close) {
      SetError(ERROR_FILE_EXISTS);
    } else {
      SetLastErrorFromErrno(error);
    }
    return kFalse;
  }
  *failed = ReplacementStep::kNone;
  return kTrue;
}

BOOL PosixWinApi::AbandonReplacement(HANDLE replacement) {
  const std::unique_ptr<posix::Replacement> done = TakeReplacement(*files_, replacement);
  if (done == nullptr) return kFalse;
  done->Abandon();
  return kTrue;
}

}  // namespace tidy::win
