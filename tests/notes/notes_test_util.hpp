#pragma once
// Small helpers for the notes library tests: a fresh library root and files
// with chosen contents and times.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/test_support.hpp"

namespace fw::notes::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets the modification time to the given milliseconds since 1970.
inline void set_mtime_ms(const fs::path& path, uint64_t ms) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(ms / 1000);
  times[1].tv_nsec = static_cast<long>((ms % 1000) * 1000000 + 123456);  // sub-millisecond part is cut
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

inline mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// A new library root with nothing in it.
inline std::string fresh_root(const std::string& name = "lib") { return fw::test::fresh_dir(name).string(); }

}  // namespace fw::notes::testing
