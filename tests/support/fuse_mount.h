// A FUSE file system served by a helper program for the time of one test
// (Linux only): mounted in a directory of the test's own, and unmounted, with
// its helper ended, when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tidy::testing {

class FuseMount {
 public:
  // Runs `helper arguments... mount_point -f` and waits until the mount is
  // there. The mount point must be an empty directory.
  FuseMount(const std::string& helper, const std::vector<std::string>& arguments,
            const std::string& mount_point);
  ~FuseMount();
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  // Why there is no mount (for a skip); empty once mounted.
  const std::string& WhyNot() const { return why_not_; }

 private:
  std::string mount_point_;
  std::string why_not_;
  pid_t helper_ = -1;
};

}  // namespace tidy::testing
