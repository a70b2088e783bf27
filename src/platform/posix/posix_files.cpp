// File side of the POSIX layer: descriptors are the handles; Windows share
// modes are kept in a table of open files (within the process) and in flock
// locks (between processes); attributes come from the mode bits and the name;
// a directory search lists one directory and filters it by a wildcard.
//
// The name that a run writes to is fixed at the first step on it: its
// directory is opened once and every later step (the look, the deletion, the
// second look, the creation) acts in that directory on the name in it, so
// that exchanging a directory of the path in between changes nothing. At
// that first step a name that is "-", a link into this process's descriptor
// table, or a FIFO or character device of this user or root is taken as a
// stream to write as it stands.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix/posix_win_api.h"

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
    kStream,      // a FIFO or character device, written as it stands
    kDescriptor,  // one of this process's descriptors, written through
  };
  std::string name;               // as given: later steps on the same name use this place
  bool relative = true;
  dev_t cwd_device = 0;           // the current directory a relative name was fixed in
  ino_t cwd_inode = 0;
  Fd directory;                   // the directory part, opened once; none: the current one
  int directory_error = 0;        // errno when the directory part could not be opened
  std::string leaf;               // the name in that directory
  bool guarded = false;           // under /dev or /proc: nothing there is ever deleted
  Kind kind = Kind::kName;
  Fd stream;                      // kStream: the FIFO or device itself (O_PATH)
  int descriptor = -1;            // kDescriptor

  int Directory() const { return directory.Get() >= 0 ? directory.Get() : AT_FDCWD; }
};

}  // namespace

struct PosixWinApi::FileState {
  std::map<int, OpenRecord> open;  // by descriptor
  std::map<HANDLE, Search> searches;
  HANDLE next_search = kFirstSearchHandle;
  std::unique_ptr<Place> output;  // the name of the steps in progress
  std::set<int> streams;          // descriptors handed out as they are ("-" and links to them)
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

int OpenAtRetrying(int directory, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(directory, name, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens for I/O the very file that `held` (an O_PATH descriptor of `leaf` in
// `directory`) holds: through its entry in /proc/self/fd; where there is no
// /proc, by the name again, checked to be the same file (without waiting
// unless `may_wait`: a FIFO put there meanwhile must not block the run).
int OpenHeld(int held, int directory, const char* leaf, int flags, bool may_wait) {
  const std::string entry = "/proc/self/fd/" + std::to_string(held);
  int fd = OpenRetrying(entry.c_str(), flags);
  if (fd >= 0 || errno != ENOENT) return fd;
  fd = OpenAtRetrying(directory, leaf, flags | (may_wait ? 0 : O_NONBLOCK));
  if (fd < 0) return fd;
  struct stat wanted, got;
  if (::fstat(held, &wanted) != 0 || ::fstat(fd, &got) != 0 || !SameInode(wanted, got)) {
    ::close(fd);
    errno = EEXIST;
    return -1;
  }
  if (!may_wait) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// Creates `place`'s name in its directory, exclusively and without following
// a link. When the name is taken, OPEN_ALWAYS and CREATE_ALWAYS open what is
// there only if it is a regular file (`existed` tells); a link, a FIFO, a
// socket or a device is refused without being opened.
int CreateInPlace(const Place& place, int flags, DWORD disposition, bool& existed) {
  const int directory = place.Directory();
  const char* leaf = place.leaf.c_str();
  existed = false;
  const int create = flags | O_CREAT | O_EXCL | O_NOFOLLOW;
  if (disposition == CREATE_NEW) return OpenAtRetrying(directory, leaf, create);
  // Retried when the name vanishes between the two looks.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = OpenAtRetrying(directory, leaf, create);
    if (fd >= 0 || errno != EEXIST) return fd;
    Fd held(OpenAtRetrying(directory, leaf, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (held.Get() < 0) {
      if (errno == ENOENT) continue;
      return -1;
    }
    struct stat info;
    if (::fstat(held.Get(), &info) != 0) return -1;
    existed = true;
    if (S_ISLNK(info.st_mode)) {
      errno = ELOOP;
      return -1;
    }
    if (S_ISDIR(info.st_mode)) {
      errno = EISDIR;
      return -1;
    }
    if (!S_ISREG(info.st_mode)) {
      errno = EEXIST;
      return -1;
    }
    return OpenHeld(held.Get(), directory, leaf, flags, false);
  }
  errno = EEXIST;
  return -1;
}

// Windows rule: each side's access must be allowed by the other's share mode.
bool AccessAllowed(DWORD access, DWORD share) {
  return (!(access & GENERIC_READ) || (share & FILE_SHARE_READ)) &&
         (!(access & GENERIC_WRITE) || (share & FILE_SHARE_WRITE));
}

bool SameFile(const OpenRecord& record, const struct stat& info) {
  return record.device == info.st_dev && record.inode == info.st_ino;
}

std::string_view LastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

struct Found {
  DWORD attributes;
  std::uint64_t size;
};

// The attributes of `path` (relative to `directory`), whose last component
// is `name`; false (errno set) when nothing is there. A symbolic link gives
// its own bit; the kind and the read-only bit come from what it points to.
bool Examine(int directory, const char* path, std::string_view name, Found& found) {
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
  if (!name.empty() && name.front() == '.' && name != "." && name != "..") {
    attributes |= FILE_ATTRIBUTE_HIDDEN;
  }
  found.attributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  found.size = S_ISREG(target.st_mode) ? static_cast<std::uint64_t>(target.st_size) : 0;
  return true;
}

bool SameDirectory(int fd, const char* path) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::stat(path, &b) == 0 && SameInode(a, b);
}

// Whether `directory` lists this process's own descriptors.
bool IsOwnDescriptorTable(int directory) {
  return SameDirectory(directory, "/proc/self/fd") ||
         SameDirectory(directory, "/proc/thread-self/fd");
}

bool IsDescriptorNumber(std::string_view text, int& number) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != text.npos) {
    return false;
  }
  std::from_chars(text.data(), text.data() + text.size(), number);
  return true;
}

// Whether the directory `place` was fixed in lies under /dev or /proc.
bool UnderDevOrProc(const Place& place, const std::string& directory_part) {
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
  return under("/dev") || under("/proc");
}

// Decides whether `place` is a stream to write as it stands: "-" (standard
// output), a link into this process's descriptor table, or a FIFO or
// character device that belongs to this user or to root, named or reached
// through links. Anything else stays a name.
void JudgeStream(Place& place) {
  if (place.name == "-") {
    place.kind = Place::Kind::kDescriptor;
    place.descriptor = 1;
    return;
  }
  if (place.directory_error != 0 || place.leaf.find('/') != std::string::npos) return;
  Fd hop;  // the directory a link led to
  int directory = place.Directory();
  std::string leaf = place.leaf;
  for (int links = 0; links <= 40; ++links) {
    int number = -1;
    if (IsDescriptorNumber(leaf, number) && IsOwnDescriptorTable(directory)) {
      if (::fcntl(number, F_GETFD) != -1) {
        place.kind = Place::Kind::kDescriptor;
        place.descriptor = number;
      }
      return;
    }
    struct stat entry;
    if (::fstatat(directory, leaf.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISLNK(entry.st_mode)) {
      std::string target(PATH_MAX, '\0');
      const ssize_t got = ::readlinkat(directory, leaf.c_str(), target.data(), target.size());
      if (got <= 0 || static_cast<std::size_t>(got) >= target.size()) return;
      target.resize(static_cast<std::size_t>(got));
      const auto slash = target.rfind('/');
      leaf = slash == std::string::npos ? target : target.substr(slash + 1);
      if (leaf.empty() || leaf == "." || leaf == "..") return;
      if (slash != std::string::npos) {
        const std::string part = target.substr(0, slash + 1);
        const int next = OpenAtRetrying(directory, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) return;
        hop.Reset(next);
        directory = next;
      }
      continue;
    }
    if (!S_ISFIFO(entry.st_mode) && !S_ISCHR(entry.st_mode)) return;
    Fd held(OpenAtRetrying(directory, leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (held.Get() < 0 || ::fstat(held.Get(), &info) != 0) return;
    const bool stream = S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode);
    if (stream && (info.st_uid == ::geteuid() || info.st_uid == 0)) {
      place.kind = Place::Kind::kStream;
      place.stream = std::move(held);
    }
    return;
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
    if (place->directory_error == 0) place->guarded = UnderDevOrProc(*place, directory_part);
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
// is there. A stream is a device, and what lies under /dev or /proc is a
// system file: neither is ever deleted.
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
  if (!Examine(place.Directory(), place.leaf.c_str(), LastComponent(place.leaf), found)) {
    SetNameError(place, errno);
    return false;
  }
  if (place.guarded) {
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
    if (!Examine(AT_FDCWD, path.c_str(), name, found)) continue;  // gone since the listing
    FillFindData(data, name, found);
    return true;
  }
  return false;
}

}  // namespace

HANDLE PosixWinApi::CreateFileA(const char* name, DWORD access, DWORD share, SecurityAttributes*,
                                DWORD disposition, DWORD, HANDLE) {
  if (IsConsoleName(name)) return OpenConsole(name);
  const bool reads = (access & GENERIC_READ) != 0;
  const bool writes = (access & GENERIC_WRITE) != 0;
  // Close-on-exec: nothing is spawned, and no handle should leak if it were.
  const int flags = O_CLOEXEC | (reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY);
  bool existed = false;
  int fd = -1;
  if (disposition == OPEN_EXISTING) {
    // "-" is standard input to read (standard output to write), as it stands.
    if (std::strcmp(name, "-") == 0) return HandOutDescriptor(writes ? 1 : 0);
    fd = OpenRetrying(name, flags);
    if (fd < 0) {
      SetLastErrorFromErrno(errno, name);
      return INVALID_HANDLE_VALUE;
    }
    existed = true;
  } else if (disposition == CREATE_NEW || disposition == OPEN_ALWAYS ||
             disposition == CREATE_ALWAYS) {
    // The last step on the output: it acts where the first step fixed it.
    Place* place = PlaceOf(files_->output, name);
    if (place == nullptr) return INVALID_HANDLE_VALUE;
    const std::unique_ptr<Place> done = std::move(files_->output);
    if (place->kind == Place::Kind::kDescriptor) return HandOutDescriptor(place->descriptor);
    if (!DirectoryUsable(*place)) return INVALID_HANDLE_VALUE;
    if (place->kind == Place::Kind::kStream) {
      fd = OpenHeld(place->stream.Get(), place->Directory(), place->leaf.c_str(),
                    flags | O_NOCTTY, true);
    } else {
      fd = CreateInPlace(*place, flags, disposition, existed);
    }
    if (fd < 0) {
      SetNameError(*place, errno);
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
    // Other processes: exclusive when nothing is shared. A file system
    // without flock support leaves the file unlocked rather than unusable.
    if (::flock(fd, (share == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      return refuse(ERROR_SHARING_VIOLATION);
    }
    if (disposition == CREATE_ALWAYS && existed && ::ftruncate(fd, 0) != 0) {
      return refuse(LastErrorFromErrno(errno));
    }
    if (reads) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    try {
      files_->open[fd] = OpenRecord{info.st_dev, info.st_ino, access, share};
    } catch (const std::bad_alloc&) {
      return refuse(ERROR_NOT_ENOUGH_MEMORY);
    }
  }
  // Windows says "it was already there" even though the open succeeded.
  if (existed && (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS)) {
    SetError(ERROR_ALREADY_EXISTS);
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
    const ssize_t put = ::write(fd, bytes + *written, count - *written);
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
  files_->open.erase(fd);  // before close(): the number may be handed out again
  files_->streams.erase(fd);
  if (::close(fd) != 0) {
    SetLastErrorFromErrno(errno);
    return kFalse;
  }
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

BOOL PosixWinApi::DeleteFileA(const char* name) {
  const Place* place = PlaceOf(files_->output, name);
  if (place == nullptr) return kFalse;
  // A stream is written as it stands, and nothing under /dev or /proc goes.
  if (place->kind != Place::Kind::kName || place->guarded) {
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
  // A directory, or a regular file without a write bit, is not deleted (a
  // symbolic link is removed itself, whatever it points to).
  if (S_ISDIR(entry.st_mode) || (S_ISREG(entry.st_mode) && (entry.st_mode & 0222) == 0)) {
    SetError(ERROR_ACCESS_DENIED);
    return kFalse;
  }
  for (const auto& [fd, record] : files_->open) {
    if (SameFile(record, entry) && !(record.share & FILE_SHARE_DELETE)) {
      SetError(ERROR_SHARING_VIOLATION);
      return kFalse;
    }
  }
  // Another process that holds the file (any lock) keeps it: probe with an
  // exclusive lock held across the unlink.
  Fd probe;
  if (S_ISREG(entry.st_mode)) {
    probe.Reset(OpenAtRetrying(directory, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                                                    O_CLOEXEC));
    struct stat seen;
    if (probe.Get() >= 0 && ::fstat(probe.Get(), &seen) == 0 && SameInode(seen, entry) &&
        ::flock(probe.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      SetError(ERROR_SHARING_VIOLATION);
      return kFalse;
    }
  }
  if (::unlinkat(directory, leaf, 0) != 0) {
    SetNameError(*place, errno);
    return kFalse;
  }
  return kTrue;
}

}  // namespace tidy::win
