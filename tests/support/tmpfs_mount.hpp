#pragma once
// A small tmpfs mounted on a fresh folder for the life of the object, for
// tests that need a full disk or a file system of their own. Mounting needs
// the right to mount (root, or a user namespace); `mounted()` says whether
// it worked and `why_not()` why not, for the test's skip.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/test_support.hpp"

namespace fw::test {

class TmpfsMount {
 public:
  TmpfsMount(const std::string& name, const std::string& size) : dir_(fresh_dir(name)) {
    const std::string options = "size=" + size;
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0)
      mounted_ = true;
    else
      why_not_ = std::string("a tmpfs cannot be mounted here: ") + std::strerror(errno);
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace fw::test
