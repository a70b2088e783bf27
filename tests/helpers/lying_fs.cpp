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
  if ((file->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  const int fd = ::open(Backing(path).c_str(), O_RDONLY);
  if (fd < 0) return -errno;
  file->fh = static_cast<std::uint64_t>(fd);
  file->direct_io = 1;
  return 0;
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
  // The backing directory is this program's own argument, not FUSE's.
  std::vector<char*> fuse_args = {argv[0]};
  for (int i = 2; i < argc; ++i) fuse_args.push_back(argv[i]);
  return fuse_main(static_cast<int>(fuse_args.size()), fuse_args.data(), &operations, nullptr);
}
