// File side of the POSIX layer: descriptors are the handles; Windows share
// modes are kept in a table of open files (within the process) and in flock
// locks (between processes); attributes come from the mode bits and the name;
// a directory search lists one directory and filters it by a wildcard.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix_win_api.h"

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

}  // namespace

struct PosixWinApi::FileState {
  std::map<int, OpenRecord> open;  // by descriptor
  std::map<HANDLE, Search> searches;
  HANDLE next_search = kFirstSearchHandle;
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

// Opens by the creation disposition; `existed` tells whether the name was
// there before. The last component of a name that may be created is never
// followed: a symbolic link there is refused (ELOOP) rather than written through.
int OpenByDisposition(const char* name, int flags, DWORD disposition, bool& existed) {
  existed = true;
  switch (disposition) {
    case OPEN_EXISTING:
      return OpenRetrying(name, flags);
    case CREATE_NEW:
      existed = false;
      return OpenRetrying(name, flags | O_CREAT | O_EXCL);
    case OPEN_ALWAYS:
    case CREATE_ALWAYS:
      // Create exclusively first, so "it existed" is known for sure; retry
      // when the name vanishes between the two opens.
      for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = OpenRetrying(name, flags | O_CREAT | O_EXCL);
        if (fd >= 0 || errno != EEXIST) {
          existed = false;
          return fd;
        }
        fd = OpenRetrying(name, flags | O_NOFOLLOW);
        if (fd >= 0 || errno != ENOENT) return fd;
      }
      return -1;
    default:
      errno = EINVAL;
      return -1;
  }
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

// The attributes of `path`, whose last component is `name`; false (errno
// set) when nothing is there. A symbolic link gives its own bit; the kind
// and the read-only bit come from what it points to.
bool Examine(const char* path, std::string_view name, Found& found) {
  struct stat entry;
  if (::lstat(path, &entry) != 0) return false;
  DWORD attributes = 0;
  struct stat target = entry;
  if (S_ISLNK(entry.st_mode)) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (::stat(path, &target) != 0) target = entry;  // dangling: the link alone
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
    if (!Examine(path.c_str(), name, found)) continue;  // gone since the listing
    *data = FindData{};
    data->dwFileAttributes = found.attributes;
    data->nFileSizeHigh = static_cast<DWORD>(found.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(found.size & 0xFFFFFFFFu);
    std::memcpy(data->cFileName, name.data(), std::min(name.size(), MAX_PATH - 1));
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
  bool existed = true;
  const int fd = OpenByDisposition(name, flags, disposition, existed);
  if (fd < 0) {
    SetLastErrorFromErrno(errno, name);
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

DWORD PosixWinApi::GetFileType(HANDLE file) {
  struct stat info;
  if (::fstat(Descriptor(file), &info) != 0) {
    SetLastErrorFromErrno(errno);
    return FILE_TYPE_UNKNOWN;
  }
  if (S_ISREG(info.st_mode)) return FILE_TYPE_DISK;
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
  if (::close(fd) != 0) {
    SetLastErrorFromErrno(errno);
    return kFalse;
  }
  return kTrue;
}

DWORD PosixWinApi::GetFileAttributesA(const char* name) {
  Found found;
  if (!Examine(name, LastComponent(name), found)) {
    SetLastErrorFromErrno(errno, name);
    return INVALID_FILE_ATTRIBUTES;
  }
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
      // No wildcard: the pattern names one entry; nothing is listed.
      Found found;
      if (name.empty()) {
        SetError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
      }
      if (!Examine(pattern, name, found)) {
        SetLastErrorFromErrno(errno, pattern);
        return INVALID_HANDLE_VALUE;
      }
      search.names.emplace_back(name);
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
  struct stat entry;
  if (::lstat(name, &entry) != 0) {
    SetLastErrorFromErrno(errno, name);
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
  int probe = -1;
  if (S_ISREG(entry.st_mode)) {
    probe = OpenRetrying(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat seen;
    if (probe >= 0 && ::fstat(probe, &seen) == 0 && seen.st_dev == entry.st_dev &&
        seen.st_ino == entry.st_ino && ::flock(probe, LOCK_EX | LOCK_NB) != 0 &&
        errno == EWOULDBLOCK) {
      ::close(probe);
      SetError(ERROR_SHARING_VIOLATION);
      return kFalse;
    }
  }
  const int result = ::unlink(name);
  const int error = errno;
  if (probe >= 0) ::close(probe);
  if (result != 0) {
    SetLastErrorFromErrno(error, name);
    return kFalse;
  }
  return kTrue;
}

}  // namespace tidy::win
