// The saving process of the crash-safety test: opens the Parquet file given
// as its argument and saves it over itself in a loop, each save turning the
// `mark` of every 97th row from "a" to "b" or back, until it is killed.
// With "--race ROW" (the concurrent-save test) it opens the file, stages
// "won" as the mark of that row, writes "r", waits for a byte on its
// standard input, saves once and writes "saved" or the refusal.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/os_error.hpp"
#include "columnar/display.hpp"
#include "parquet_viewer/parquet_edits.hpp"
#include "parquet_viewer/parquet_read.hpp"
#include "parquet_viewer/parquet_save.hpp"
#include "parquet_viewer/parquet_service.hpp"

int main(int argc, char** argv) {
  fw::ignore_file_size_signal();  // as the programs start
  using namespace fw::parquet;
  // With "--once" it saves a single time and exits.
  const bool once = argc == 3 && std::string_view(argv[2]) == "--once";
  const bool race = argc == 4 && std::string_view(argv[2]) == "--race";
  if (argc != 2 && !once && !race) return 2;
  const std::string path = argv[1];
  std::atomic<bool> cancel{false};
  if (race) {
    auto file = parquet_open_local(path);
    if (!file) return 1;
    auto field = parquet_column_info(**file, 1);
    auto value = field ? parse_parquet_cell(**field, "won") : fw::Result<StagedValue>(fw::fail("no column"));
    if (!value) return 1;
    EditState edits;
    edits.staged[{std::stoull(argv[3]), 1}] = *value;
    char go = 0;
    if (::write(STDOUT_FILENO, "r", 1) != 1 || ::read(STDIN_FILENO, &go, 1) != 1) return 1;
    auto saved = parquet_save_run(**file, path, path, edits, SaveRows{}, cancel, {});
    const std::string answer = saved ? "saved" : saved.message();
    return ::write(STDOUT_FILENO, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size()) ? 0 : 1;
  }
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
