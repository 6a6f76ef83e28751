// The saving process of the crash-safety test: opens the CSV file given as
// its argument and saves it in a loop, each save turning the marked cells
// of every 97th row from "a" to "b" or back, until it is killed.
//
// With "--race ROW" after the file it is one of several processes saving
// the file at once: it opens the file, sets row ROW's mark to "won", writes
// "r" to its standard output, waits for a byte on its standard input, saves
// once and writes "saved" or the save's sentence.
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/os_error.hpp"
#include "csv/csv_edits.hpp"
#include "csv/csv_save.hpp"
#include "csv/csv_service.hpp"
#include "csv/csv_state.hpp"

namespace {

int race(const char* path, uint64_t row) {
  using namespace fw::csv;
  CsvFiles files;
  OpenArgs args;
  args.source.path = path;
  auto info = csv_open(files, args);
  if (!info.ok()) return 1;
  const std::string id = (*info)["id"];
  if (!csv_set_cell(files, id, row, 1, "won").ok()) return 1;
  char go = 0;
  if (::write(STDOUT_FILENO, "r", 1) != 1 || ::read(STDIN_FILENO, &go, 1) != 1) return 1;
  auto saved = csv_save(files, id, [](const nlohmann::ordered_json&) {});
  const std::string answer = saved.ok() ? "saved" : saved.message();
  return ::write(STDOUT_FILENO, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  fw::ignore_file_size_signal();  // as the programs start
  using namespace fw::csv;
  if (argc == 4 && std::string_view(argv[2]) == "--race") return race(argv[1], std::stoull(argv[3]));
  // With "--once" it saves a single time and exits.
  const bool once = argc == 3 && std::string_view(argv[2]) == "--once";
  if (argc != 2 && !once) return 2;
  CsvFiles files;
  for (;;) {
    OpenArgs args;
    args.source.path = argv[1];
    auto info = csv_open(files, args);
    if (!info.ok()) {
      std::fprintf(stderr, "%s\n", info.message().c_str());
      return 1;
    }
    const std::string id = (*info)["id"];
    std::string current;
    {
      std::lock_guard lock(files.mutex);
      auto cell = csv_read_cell(*files.items[id], 0, 1);
      current = cell.ok() && *cell ? **cell : "";
    }
    const std::string next = current == "a" ? "b" : "a";
    const uint64_t rows = (*info)["numRows"];
    for (uint64_t row = 0; row < rows; row += 97) {
      if (!csv_set_cell(files, id, row, 1, next).ok()) return 1;
    }
    auto saved = csv_save(files, id, [](const nlohmann::ordered_json&) {});
    if (!saved.ok()) {
      std::fprintf(stderr, "%s\n", saved.message().c_str());
      return 1;
    }
    // One byte per finished save tells the test a save has completed.
    if (once) return 0;
    if (::write(STDOUT_FILENO, "s", 1) != 1) return 1;
    csv_close(files, id);
  }
}
