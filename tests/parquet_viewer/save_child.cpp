// The saving process of the crash-safety test: opens the Parquet file given
// as its argument and saves it over itself in a loop, each save turning the
// `mark` of every 97th row from "a" to "b" or back, until it is killed.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string_view>

#include "columnar/display.hpp"
#include "parquet_viewer/parquet_edits.hpp"
#include "parquet_viewer/parquet_read.hpp"
#include "parquet_viewer/parquet_save.hpp"
#include "parquet_viewer/parquet_service.hpp"

int main(int argc, char** argv) {
  using namespace fw::parquet;
  // With "--once" it saves a single time and exits.
  const bool once = argc == 3 && std::string_view(argv[2]) == "--once";
  if (argc != 2 && !once) return 2;
  const std::string path = argv[1];
  std::atomic<bool> cancel{false};
  for (;;) {
    auto file = parquet_open_local(path);
    if (!file) {
      std::fprintf(stderr, "%s\n", file.message().c_str());
      return 1;
    }
    const ParquetFile& model = **file;
    auto field = parquet_column_info(model, 1);
    auto current = read_cell_local(model, path, 0, 1);
    if (!field || !current || !*current) return 1;
    const std::string next = fw::columnar::value_text(**current, 0) == "a" ? "b" : "a";
    auto value = parse_parquet_cell(**field, next);
    if (!value) return 1;
    EditState edits;
    for (uint64_t row = 0; row < model.num_rows(); row += 97) edits.staged[{row, 1}] = *value;
    auto saved = parquet_save_run(model, path, path, edits, SaveRows{}, cancel, {});
    if (!saved) {
      std::fprintf(stderr, "%s\n", saved.message().c_str());
      return 1;
    }
    // One byte per finished save tells the test a save has completed.
    if (once) return 0;
    if (::write(STDOUT_FILENO, "s", 1) != 1) return 1;
  }
}
