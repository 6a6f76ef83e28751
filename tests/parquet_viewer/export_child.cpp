// The exporting process of the crash-safety test: `parquet_export_child DEST
// SOURCE` opens the Parquet file SOURCE and exports it over DEST in a loop,
// turn by turn as CSV and as JSON Lines, until it is killed.
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "base/os_error.hpp"
#include "parquet_viewer/parquet_export.hpp"
#include "parquet_viewer/parquet_service.hpp"

int main(int argc, char** argv) {
  fw::ignore_file_size_signal();  // as the programs start
  using namespace fw::parquet;
  if (argc != 3) return 2;
  auto file = parquet_open_local(argv[2]);
  if (!file) {
    std::fprintf(stderr, "%s\n", file.message().c_str());
    return 1;
  }
  std::atomic<bool> cancel{false};
  for (uint64_t round = 0;; ++round) {
    ExportOptions options{round % 2 ? ExportFormat::Json : ExportFormat::Csv, argv[1]};
    auto exported = parquet_export_run(**file, argv[2], options, nullptr, cancel, {});
    if (!exported) {
      std::fprintf(stderr, "%s\n", exported.message().c_str());
      return 1;
    }
    // One byte per finished export tells the test an export has completed.
    if (::write(STDOUT_FILENO, "s", 1) != 1) return 1;
  }
}
