// A fresh directory per test, removed with everything in it afterwards, and
// small file helpers for tests that work on real files.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <fstream>
#include <iterator>
#include <string>

namespace tidy::testing {

class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    // No mkdtemp here: a random name, until one is new.
    std::random_device random;
    do {
      path_ = (std::filesystem::temp_directory_path() /
               ("tidybytes-" + std::to_string(random())))
                  .string();
    } while (!std::filesystem::create_directory(path_));
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "tidybytes-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
#endif
  }
  ~TempDir() {
    std::error_code ignored;
    // Make read-only entries removable again before removing the tree.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
#ifdef _WIN32
    // There a read-only file cannot be deleted: its attribute goes first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add, ignored);
    }
#endif
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool PathExists(const std::string& path) {
#ifdef _WIN32
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
#else
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
#endif
}

}  // namespace tidy::testing
