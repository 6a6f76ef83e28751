/*
 * Produces the workbooks the conversion tests read and reads results back through tools other than
 * the converter under test. office_workbooks runs the Python script and then soffice through
 * run_command, inside a folder named after a hash of the script's text, and marks that folder
 * finished for later processes. second_reader runs the same script in its read mode and parses
 * what it prints as JSON. read_preview goes through DuckDB instead and turns a failed query into
 * an exception.
 */
#include "convert/workbook_support.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "parquet/duckdb_oracle.hpp"

namespace fw::test {

namespace fs = std::filesystem;

namespace {

// FENNOWICK_SOURCE_DIR has to be set; unlike the build folder it has no fallback.
fs::path source_dir() { return fs::path(std::getenv("FENNOWICK_SOURCE_DIR")) / "tests" / "convert"; }

// Wraps a word in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

fs::path source_fixtures_dir() { return source_dir() / "fixtures"; }

// Only standard output is collected. The number in the failure message is the wait status from
// pclose, so an exit code of 1 shows as 256.
std::string run_command(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run " + command);
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int rc = ::pclose(p);
  if (rc != 0) throw std::runtime_error("failed (" + std::to_string(rc) + "): " + command);
  return out;
}

const fs::path& office_workbooks() {
  static const fs::path workbooks = [] {
    const char* build = std::getenv("FENNOWICK_BUILD_DIR");
    fs::path root = build ? fs::path(build) / "tests" / "convert" / "office" : fs::temp_directory_path() / "fw-office";
    fs::create_directories(root);
    // The script's contents name the set, so a changed script makes a new one.
    std::ifstream script(source_dir() / "workbooks.py");
    std::stringstream text;
    text << script.rdbuf();
    const fs::path dir = root / std::to_string(std::hash<std::string>{}(text.str()));
    // The lock file sits in root, not in dir, because dir is removed and made again while the lock
    // is held.
    int lock = ::open((root / "lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ::flock(lock, LOCK_EX);
    if (!fs::exists(dir / "done")) {
      fs::remove_all(dir);
      fs::create_directories(dir / "profile");
      const std::string py = "/usr/bin/python3 " + quote((source_dir() / "workbooks.py").string());
      run_command(py + " make " + quote(dir.string()));
      const std::pair<const char*, const char*> conversions[] = {{"xlsx", "source.xlsx"},
                                                                 {"ods", "source.xlsx"},
                                                                 {"xls", "source.xlsx"},
                                                                 {"xls", "grid.xlsx"},
                                                                 {"xls", "shared.xlsx"}};
      for (const auto& [format, file] : conversions) {
        // LibreOffice keeps its profile in the folder given, away from HOME.
        run_command("cd " + quote(dir.string()) + " && soffice -env:UserInstallation=file://" + dir.string() +
                    "/profile --headless --convert-to " + format + " --outdir office " + file + " >/dev/null 2>&1");
      }
      // Written last, so a run that stopped earlier leaves no mark and the next process starts the
      // folder afresh.
      std::ofstream(dir / "done") << "ok";
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return dir / "office";
  }();
  return workbooks;
}

Json second_reader(const fs::path& workbook) {
  const std::string py = "/usr/bin/python3 " + quote((source_dir() / "workbooks.py").string());
  return Json::parse(run_command(py + " read " + quote(workbook.string())));
}

columnar::RecordBatch read_preview(const std::string& path) {
  Duck duck;
  auto batch = duck.query_one("SELECT * FROM read_parquet(" + sql_quote(path) + ")");
  if (!batch) throw std::runtime_error(batch.message());
  return *batch;
}

}  // namespace fw::test
