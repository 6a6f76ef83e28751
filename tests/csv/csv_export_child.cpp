// The exporting process of the crash-safety test: `csv_export_child DEST
// SOURCE` opens the CSV file SOURCE and exports it over DEST in a loop,
// turn by turn as a byte copy of the file and as JSON Lines, until it is
// killed. With "--once" after them it writes the JSON Lines once and exits.
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/os_error.hpp"
#include "csv/csv_export.hpp"
#include "csv/csv_service.hpp"
#include "csv/csv_state.hpp"

int main(int argc, char** argv) {
  fw::ignore_file_size_signal();  // as the programs start
  using namespace fw::csv;
  const bool once = argc == 4 && std::string_view(argv[3]) == "--once";
  if (argc != 3 && !once) return 2;
  CsvFiles files;
  OpenArgs args;
  args.source.kind = fw::viewer::Source::Kind::Local;
  args.source.path = argv[2];
  args.has_header = true;
  auto info = csv_open(files, args);
  if (!info.ok()) {
    std::fprintf(stderr, "%s\n", info.message().c_str());
    return 1;
  }
  const std::string id = (*info)["id"];
  for (uint64_t round = 0;; ++round) {
    fw::viewer::ExportOptions options;
    options.path = argv[1];
    options.header = true;
    options.format = once || round % 2 ? fw::viewer::ExportFormat::Jsonl : fw::viewer::ExportFormat::Csv;
    auto exported = csv_export(files, id, options, [](const nlohmann::ordered_json&) {});
    if (!exported.ok()) {
      std::fprintf(stderr, "%s\n", exported.message().c_str());
      return 1;
    }
    if (once) return 0;
    // One byte per finished export tells the test an export has completed.
    if (::write(STDOUT_FILENO, "s", 1) != 1) return 1;
  }
}
