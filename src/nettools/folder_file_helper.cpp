#include "nettools/folder_file_helper.hpp"

#include <sys/stat.h>

#include <string>

#include "app/paths.hpp"
#include "nettools/text.hpp"

namespace fw::nettools {

Result<bool> check_file_exists_at(std::string_view file_path) {
  std::string path;
  if (file_path.size() > 1 && file_path.substr(0, 2) == "~/") {
    auto home = paths::home_dir();
    if (!home) return fail("Could not determine home directory");
    path = utf8_lossy((*home / std::string(file_path.substr(2))).string());
  } else {
    path = std::string(file_path);
  }
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace fw::nettools
