#pragma once
// Query export: the full result of a query written to a file by DuckDB's
// COPY, in CSV, JSON, JSON Lines or Parquet. No cache and no row limit:
// DuckDB runs the query again and streams its rows into the file.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/replace_file.hpp"
#include "app/result.hpp"
#include "sql/sql_state.hpp"

namespace fw::sql {

struct SqlExportResult {
  uint64_t rows = 0;
  uint64_t elapsed_ms = 0;
};

// The COPY options of a format name ("csv", "json", "jsonl", "parquet",
// exactly), or none.
std::optional<std::string> export_copy_options(std::string_view format);

// The query of the last statement: trimmed, trailing semicolons removed.
std::string export_query_text(std::string_view statement);

// The file an export replaces, as the export found it when it began.
struct ExportTarget {
  std::string path;            // as the user named it, for the sentences
  std::filesystem::path file;  // the file written: a link is written through
  FileSeen seen;               // the file there, or that there was none
  mode_t mode = 0;             // its permission bits, which the new file keeps
};

// Looks at the file at `path`. A link that leads nowhere is refused:
// replacing it would lose the link, and creating what it names would write
// where the user did not look.
Result<ExportTarget> find_export_target(const std::string& path);

// Writes an export through the one replace path: `copy` runs a DuckDB COPY
// whose destination clause is its argument (` TO '{temporary}' ({options},
// …)`) into a fresh temporary sibling of the target, which is synced and
// then renamed over the file only while it is still `target.seen`; one that
// another process saved, replaced or made meanwhile is kept, and the export
// refused (fw::kExportTargetChanged). A failed COPY leaves no temporary and
// the file as it was; its sentence names the file as the user named it.
Status copy_into_place(const ExportTarget& target, const std::string& copy_options,
                       const std::function<Status(const std::string& destination_clause)>& copy);

// Body of sql_export after the format was accepted. `started` is when the
// command began, so the time includes any wait for the engine.
Result<SqlExportResult> sql_export_query(SqlState& state, const std::vector<std::string>& statements,
                                         const std::string& path, const std::string& copy_options,
                                         std::chrono::steady_clock::time_point started);

}  // namespace fw::sql
