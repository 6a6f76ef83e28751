// The exporting process of the export-race test: `export_race_child KIND
// SOURCE DEST FORMAT` starts as the programs start, exports SOURCE (a CSV,
// JSONL or Parquet file, by KIND) as FORMAT over DEST, and stops at the
// moment before the export puts its file in place: it writes "r" to its
// standard output and waits for a byte on its standard input, while the test
// saves DEST in another process. Then it writes "done" or the export's
// sentence. With KIND "sql" the rows of a query are exported through DuckDB
// (SOURCE is not read).
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/log.hpp"
#include "app/replace_file.hpp"
#include "base/os_error.hpp"
#include "save_kinds.hpp"
#include "sql/sql_export.hpp"
#include "sql/sql_state.hpp"

namespace {

fw::Status sql_export(const std::string& dest, const std::string& format) {
  fw::sql::SqlState state;
  auto options = fw::sql::export_copy_options(format);
  if (!options) return fw::fail("unknown format");
  auto done = fw::sql::sql_export_query(state, {"SELECT range AS id, 'row ' || range AS note FROM range(3000)"}, dest,
                                        *options, std::chrono::steady_clock::now());
  if (!done) return done.take_error();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace fw::test::save_kinds;
  fw::ignore_file_size_signal();
  fw::log::set_stdout(false);
  if (argc != 5) return 2;
  const std::string kind_text = argv[1], source = argv[2], dest = argv[3], format = argv[4];
  const std::string name = std::filesystem::path(dest).filename().string();
  bool held = false;
  fw::test_hooks::before_replace = [&](const std::string& replaced) {
    if (replaced != name || held) return;
    held = true;
    char go = 0;
    if (::write(STDOUT_FILENO, "r", 1) != 1 || ::read(STDIN_FILENO, &go, 1) != 1) ::_exit(3);
  };
  fw::Status done;
  if (kind_text == "sql") {
    done = sql_export(dest, format);
  } else if (auto kind = kind_of(kind_text)) {
    done = export_file(*kind, source, dest, format);
  } else {
    return 2;
  }
  const std::string answer = done ? "done" : done.message();
  return ::write(STDOUT_FILENO, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size()) ? 0 : 1;
}
