// The saving process of the upload record's crash-safety test:
// `upload_state_child DIR/ID.json` saves the record of upload ID in DIR over
// and over, turn by turn as the two versions upload_state_versions gives,
// until it is killed.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "base/os_error.hpp"
#include "upload_state_versions.hpp"

int main(int argc, char** argv) {
  fw::ignore_file_size_signal();  // as the programs start
  if (argc != 2) return 2;
  const std::filesystem::path file(argv[1]);
  const auto versions = fw::s3::test::upload_state_versions(file.stem().string());
  for (uint64_t round = 0;; ++round) {
    auto saved = fw::s3::save_upload_state(file.parent_path(), versions[round % 2]);
    if (!saved) {
      std::fprintf(stderr, "%s\n", saved.message().c_str());
      return 1;
    }
    // One byte per finished save tells the test a save has completed.
    if (::write(STDOUT_FILENO, "s", 1) != 1) return 1;
  }
}
