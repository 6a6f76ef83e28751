#include "sql/sql_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/replace_file.hpp"
#include "app/temp_siblings.hpp"
#include "base/ascii.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "sql/sql_engine.hpp"

namespace fw::sql {

namespace fs = std::filesystem;

namespace {

// The options of the COPY into the temporary file. DuckDB would write a file
// that exists (the claimed temporary does) through a temporary of its own,
// which it leaves behind when the COPY fails: ours is enough. And DuckDB
// picks the compression of a text export from the file's extension, which
// the temporary's name hides, so it is named here.
std::string copy_options_for(const fs::path& target, const std::string& copy_options) {
  const std::string options = copy_options + ", USE_TMP_FILE false";
  if (copy_options.starts_with("FORMAT parquet")) return options;
  const std::string name = ascii_lower(target.filename().string());
  if (name.ends_with(".gz")) return options + ", COMPRESSION gzip";
  if (name.ends_with(".zst")) return options + ", COMPRESSION zstd";
  return options;
}

// Removes the temporary file unless it was renamed into place.
struct RemoveUnlessKept {
  const fs::path& path;
  bool kept = false;
  ~RemoveUnlessKept() {
    std::error_code ignored;
    if (!kept) fs::remove(path, ignored);
  }
};

// The sentence for a COPY that failed writing its file, or none for a
// failure of the query itself (whose text names the user's own statement).
// DuckDB reports a write failure as "IO Error: Could not write file
// "{temporary}": {the system's reason}": the user reads what happened to
// the file they named and what to do.
std::optional<std::string> write_failure(std::string_view duckdb_text, const std::string& path) {
  if (!duckdb_text.starts_with("IO Error")) return std::nullopt;
  const std::string start = "Cannot write the export to " + path + ": ";
  // DuckDB quotes the C library's own text of the error number.
  auto says = [&](int err) {
    char buffer[256];
    const std::string_view system_text = ::strerror_r(err, buffer, sizeof buffer);
    return duckdb_text.find(system_text) != std::string_view::npos;
  };
  if (says(ENOSPC) || says(EDQUOT)) return start + "the disk is full. Free some space, or export to another disk.";
  if (says(EFBIG))
    return start +
           "the file would grow past the file-size limit this program runs under. Export fewer rows, or "
           "raise the limit.";
  if (says(EACCES) || says(EPERM) || says(EROFS))
    return start + "the folder cannot be written. Choose a folder you can write to.";
  return start + "writing the file failed. Check the disk and export again.";
}

}  // namespace

std::optional<std::string> export_copy_options(std::string_view format) {
  if (format == "csv") return "FORMAT csv, HEADER true";
  if (format == "json") return "FORMAT json, ARRAY true";
  if (format == "jsonl") return "FORMAT json";
  if (format == "parquet") return "FORMAT parquet, COMPRESSION zstd";
  return std::nullopt;
}

std::string export_query_text(std::string_view statement) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!statement.empty() && space(statement.front())) statement.remove_prefix(1);
  while (!statement.empty() && space(statement.back())) statement.remove_suffix(1);
  while (!statement.empty() && statement.back() == ';') statement.remove_suffix(1);
  return std::string(statement);
}

Result<ExportTarget> find_export_target(const std::string& path) {
  ExportTarget out;
  out.path = path;
  out.file = fs::path(path);
  std::error_code ec;
  if (fs::is_symlink(out.file, ec)) {
    fs::path resolved = fs::canonical(out.file, ec);
    if (ec) return fail("Cannot write the export to " + path + ": it is a link to a file that does not exist.");
    out.file = resolved;
  }
  // What the rename may replace: the file there as the export found it,
  // or its absence.
  struct stat before {};
  if (::stat(out.file.c_str(), &before) == 0) {
    out.seen = FileSeen::of(before);
    out.mode = before.st_mode & 07777;
  }
  return out;
}

Status copy_into_place(const ExportTarget& target, const std::string& copy_options,
                       const std::function<Status(const std::string& destination_clause)>& copy) {
  // The rows go to a hidden sibling that replaces the file only once the
  // COPY has finished: a cancelled or failed export leaves no partial file
  // that looks complete, and an earlier file stays as it was.
  const std::string& path = target.path;
  remove_stale_temp_siblings(target.file);
  TempSiblingHold hold = TempSiblingHold::stamped(target.file);
  const fs::path& temp = hold.path();
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return fail("Cannot write the export to " + path + ": " + errno_text() + ".");
  RemoveUnlessKept cleanup{temp};
  hold.hold_file(fd.get());
  fd.close_now();
  Status copied =
      copy(" TO " + sql_string_literal(temp.string()) + " (" + copy_options_for(target.file, copy_options) + ")");
  if (!copied) {
    if (auto written = write_failure(copied.message(), path)) return fail(*written);
    // DuckDB names the file it was writing: the user knows it by its own name.
    std::string message = copied.message();
    for (size_t at = 0; (at = message.find(temp.string(), at)) != std::string::npos; at += path.size())
      message.replace(at, temp.string().size(), path);
    return fail(message);
  }
  // What DuckDB wrote is synced before it takes the place of the old
  // file. A file exported over keeps the permissions it had.
  auto cannot_place = [&](int err) {
    return fail("Cannot write the export to " + path + ": " + errno_text(err) + ".");
  };
  Fd synced(::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!synced.valid() || ::fsync(synced.get()) != 0 || (target.seen.exists && ::fchmod(synced.get(), target.mode) != 0))
    return cannot_place(errno);
  const ReplaceOutcome replaced = replace_if_unchanged(temp, target.file, target.seen);
  if (replaced.kind == ReplaceOutcome::Kind::Changed) return fail(kExportTargetChanged);
  if (replaced.kind == ReplaceOutcome::Kind::Locked) return fail(kReplaceLocked);
  if (!replaced.ok()) return cannot_place(replaced.err);
  cleanup.kept = true;
  return {};
}

Result<SqlExportResult> sql_export_query(SqlState& state, const std::vector<std::string>& statements,
                                         const std::string& path, const std::string& copy_options,
                                         std::chrono::steady_clock::time_point started) {
  return with_sql_engine(state, [&](duckdb_connection c) -> Result<SqlExportResult> {
    if (statements.empty()) return fail("Nothing to export.");
    for (size_t i = 0; i + 1 < statements.size(); ++i) FW_TRY_STATUS(execute_batch(c, statements[i]));
    FW_TRY(ExportTarget target, find_export_target(path));
    // The query alone is prepared first, so that its errors quote the
    // user's statement rather than the COPY around it.
    const std::string query = export_query_text(statements.back());
    {
      duckdb_prepared_statement prepared = nullptr;
      const bool ok = duckdb_prepare(c, query.c_str(), &prepared) == DuckDBSuccess;
      std::string error = ok ? std::string() : duckdb_error_text(duckdb_prepare_error(prepared), "");
      duckdb_destroy_prepare(&prepared);
      if (!ok) return fail(error.empty() ? "The query could not be prepared." : error);
    }
    SqlExportResult out;
    FW_TRY_STATUS(copy_into_place(target, copy_options, [&](const std::string& destination) -> Status {
      FW_TRY(auto rows, query_rows(c, "COPY (" + query + ")" + destination));
      if (!rows.empty() && !rows[0].empty() && rows[0][0]) {
        try {
          long long n = std::stoll(*rows[0][0]);
          out.rows = n < 0 ? 0 : static_cast<uint64_t>(n);
        } catch (const std::exception&) {
        }
      }
      return {};
    }));
    out.elapsed_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    return out;
  });
}

}  // namespace fw::sql
