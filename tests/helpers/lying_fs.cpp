// A read-only FUSE file system for the end-to-end tests: it serves the files
// of a backing directory, and each file's name says how it misbehaves.
//
//   NAME.k7        every read answers at most 7 bytes
//   NAME.s5000000  stat reports a size of 5,000,000 bytes, whatever the content
//
// Segments combine ("data.s0.k100"). Every file is opened for direct I/O, so
// the kernel passes each short answer and each read beyond the reported size
// on to the reader instead of trimming or padding it from its page cache.
//
// Files may be written only in a directory whose name has the segment "w";
// its other segments say how it misbehaves, as some network and upload file
// systems do:
//
//   DIR.w.c5   closing a file written there fails with errno 5 (EIO)
//   DIR.w.r    rename takes no flags (no RENAME_NOREPLACE or RENAME_EXCHANGE)
//   DIR.w.l    no hard links
//
//   lying_fs BACKING_DIR MOUNT_POINT [fuse options, e.g. -f]
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string g_backing;

struct Lies {
  long long max_read = -1;  // -1: answer reads in full
  long long size = -1;      // -1: report the real size
};

Lies LiesOf(const std::string& name) {
  Lies lies;
  std::size_t dot = name.find('.');
  while (dot != std::string::npos) {
    const std::size_t next = name.find('.', dot + 1);
    const std::string segment = name.substr(dot + 1, next == std::string::npos ? next : next - dot - 1);
    if (segment.size() > 1 && segment.find_first_not_of("0123456789", 1) == std::string::npos) {
      const long long value = std::atoll(segment.c_str() + 1);
      if (segment[0] == 'k') lies.max_read = value;
      if (segment[0] == 's') lies.size = value;
    }
    dot = next;
  }
  return lies;
}

std::string Backing(const char* path) { return g_backing + path; }

// What the directory holding `path` allows.
struct Rules {
  bool writable = false;
  int close_error = 0;
  bool rename_flags = true;
  bool links = true;
};

Rules RulesOf(const char* path) {
  Rules rules;
  std::string directory(path);
  directory.erase(directory.find_last_of('/') == std::string::npos ? 0
                                                                    : directory.find_last_of('/'));
  directory.erase(0, directory.find_last_of('/') + 1);
  std::size_t dot = directory.find('.');
  while (dot != std::string::npos) {
    const std::size_t next = directory.find('.', dot + 1);
    const std::string segment =
        directory.substr(dot + 1, next == std::string::npos ? next : next - dot - 1);
    if (segment == "w") rules.writable = true;
    if (segment == "r") rules.rename_flags = false;
    if (segment == "l") rules.links = false;
    if (segment.size() > 1 && segment[0] == 'c') rules.close_error = std::atoi(segment.c_str() + 1);
    dot = next;
  }
  return rules;
}

int GetAttr(const char* path, struct stat* info, fuse_file_info*) {
  if (::lstat(Backing(path).c_str(), info) != 0) return -errno;
  if (S_ISREG(info->st_mode)) {
    const Lies lies = LiesOf(path);
    if (lies.size >= 0) info->st_size = static_cast<off_t>(lies.size);
  }
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  DIR* dir = ::opendir(Backing(path).c_str());
  if (dir == nullptr) return -errno;
  while (const dirent* entry = ::readdir(dir)) {
    fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  }
  ::closedir(dir);
  return 0;
}

int Open(const char* path, fuse_file_info* file) {
  const bool writes = (file->flags & O_ACCMODE) != O_RDONLY;
  if (writes && !RulesOf(path).writable) return -EROFS;
  const int fd = ::open(Backing(path).c_str(), file->flags & (O_ACCMODE | O_APPEND | O_TRUNC));
  if (fd < 0) return -errno;
  file->fh = static_cast<std::uint64_t>(fd);
  file->direct_io = 1;
  return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* file) {
  if (!RulesOf(path).writable) return -EROFS;
  const int fd = ::open(Backing(path).c_str(),
                        O_CREAT | (file->flags & (O_ACCMODE | O_EXCL | O_TRUNC)), mode);
  if (fd < 0) return -errno;
  file->fh = static_cast<std::uint64_t>(fd);
  file->direct_io = 1;
  return 0;
}

int Write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* file) {
  const ssize_t put = ::pwrite(static_cast<int>(file->fh), buffer, size, offset);
  return put < 0 ? -errno : static_cast<int>(put);
}

// Called at every close of a descriptor of the file.
int Flush(const char* path, fuse_file_info*) { return -RulesOf(path).close_error; }

int Rename(const char* from, const char* to, unsigned int flags) {
  const Rules rules = RulesOf(to);
  if (!rules.writable) return -EROFS;
  if (flags != 0 && !rules.rename_flags) return -EINVAL;
  const int done = flags == 0 ? ::rename(Backing(from).c_str(), Backing(to).c_str())
                              : ::renameat2(AT_FDCWD, Backing(from).c_str(), AT_FDCWD,
                                            Backing(to).c_str(), flags);
  return done != 0 ? -errno : 0;
}

int Link(const char* from, const char* to) {
  const Rules rules = RulesOf(to);
  if (!rules.writable) return -EROFS;
  if (!rules.links) return -EPERM;
  return ::link(Backing(from).c_str(), Backing(to).c_str()) != 0 ? -errno : 0;
}

int Unlink(const char* path) {
  if (!RulesOf(path).writable) return -EROFS;
  return ::unlink(Backing(path).c_str()) != 0 ? -errno : 0;
}

int Chmod(const char* path, mode_t mode, fuse_file_info*) {
  if (!RulesOf(path).writable) return -EROFS;
  return ::chmod(Backing(path).c_str(), mode) != 0 ? -errno : 0;
}

int Chown(const char* path, uid_t owner, gid_t group, fuse_file_info*) {
  if (!RulesOf(path).writable) return -EROFS;
  return ::lchown(Backing(path).c_str(), owner, group) != 0 ? -errno : 0;
}

int Truncate(const char* path, off_t size, fuse_file_info*) {
  if (!RulesOf(path).writable) return -EROFS;
  return ::truncate(Backing(path).c_str(), size) != 0 ? -errno : 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
  const Lies lies = LiesOf(path);
  if (lies.max_read > 0 && size > static_cast<size_t>(lies.max_read)) {
    size = static_cast<size_t>(lies.max_read);
  }
  const ssize_t got = ::pread(static_cast<int>(file->fh), buffer, size, offset);
  return got < 0 ? -errno : static_cast<int>(got);
}

int Release(const char*, fuse_file_info* file) {
  ::close(static_cast<int>(file->fh));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s BACKING_DIR MOUNT_POINT [fuse options]\n", argv[0]);
    return 2;
  }
  char* real = ::realpath(argv[1], nullptr);
  if (real == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  g_backing = real;
  std::free(real);

  fuse_operations operations{};
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.read = Read;
  operations.release = Release;
  operations.create = Create;
  operations.write = Write;
  operations.flush = Flush;
  operations.rename = Rename;
  operations.link = Link;
  operations.unlink = Unlink;
  operations.chmod = Chmod;
  operations.chown = Chown;
  operations.truncate = Truncate;
  // The backing directory is this program's own argument, not FUSE's.
  std::vector<char*> fuse_args = {argv[0]};
  for (int i = 2; i < argc; ++i) fuse_args.push_back(argv[i]);
  return fuse_main(static_cast<int>(fuse_args.size()), fuse_args.data(), &operations, nullptr);
}
