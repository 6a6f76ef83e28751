// The writing process of the crash-safety test: `jsonlarge_save_child DEST
// SOURCE` writes the JSON document SOURCE over DEST in a loop, turn by turn
// as a saved section (the whole document) and as JSON Lines, until it is
// killed.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "base/os_error.hpp"
#include "jsonlarge/reads.hpp"
#include "jsonlarge/to_jsonl.hpp"

int main(int argc, char** argv) {
  fw::ignore_file_size_signal();  // as the programs start
  using namespace fw::jsonlarge;
  if (argc != 3) return 2;
  const fs::path dest = argv[1], source = argv[2];
  std::error_code ec;
  const uint64_t size = fs::file_size(source, ec);
  if (ec) return 1;
  for (uint64_t round = 0;; ++round) {
    JobProgress progress;
    auto written = round % 2 ? json_write_jsonl(source, dest, progress) : json_save_range(source, 0, size, dest);
    if (!written.ok()) {
      std::fprintf(stderr, "%s\n", written.message().c_str());
      return 1;
    }
    // One byte per finished write tells the test a write has completed.
    if (::write(STDOUT_FILENO, "s", 1) != 1) return 1;
  }
}
