// libFuzzer target over the saved disk scan reader. The input is the file as
// it would lie in the cache folder (a Zstandard stream); it is read for its
// header, then loaded whole for the root that header names.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "disk_usage/saved_scan.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path file = [] {
    const fs::path dir = fs::temp_directory_path() / ("fennowick-saved-scan-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir / "scan.fwdu";
  }();
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  auto header = fw::disk_usage::open_saved_scan(file);
  const fs::path root = header ? fs::path(header->root) : fs::path("/r");
  (void)fw::disk_usage::load_saved_scan(file, root, fw::disk_usage::OneFilesystemWish::Either);
  return 0;
}
