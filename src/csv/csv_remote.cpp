/*
 * Opens remote CSV files through a local download copy, lets the background fetch of the rest run
 * on shared viewer templates, and re-reads an open file under another dialect. The prepare step
 * leaves a copy cut at a record end plus the dialect sniffed from it. CsvRemote then gives the
 * shared commands the CSV meaning of a complete record, an index extension and a cache removal.
 * Slow work such as indexing and profiling runs with the registry lock released, so an entry is
 * looked up again by id before results go into it.
 */
#include "csv/csv_remote.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/log.hpp"
#include "app/task.hpp"
#include "csv/csv_service.hpp"
#include "http/http_client.hpp"
#include "viewer/file_io.hpp"
#include "viewer/remote_commands.hpp"
#include "viewer/remote_open.hpp"

namespace fw::csv {

using nlohmann::ordered_json;

namespace {

constexpr const char* kLogTarget = "fennowick::csv::csv_remote";
constexpr std::string_view kCopyFolder = "fennowick-csv";
constexpr std::string_view kCopySuffix = "-stream.csv";

}  // namespace

Result<std::string> csv_remote_cache_path(const std::string& url) {
  FW_TRY(std::filesystem::path p, viewer::download_copy_path(kCopyFolder, url, kCopySuffix));
  return p.string();
}

// One QuoteRule sees the quotes and line feeds in order; other bytes are passed over. With comma
// and double quote, `a,b\n"c\nd` gives 4: the line feed at index 3 ends a record, the one inside
// the open quote does not.
std::optional<size_t> csv_complete_records_len(std::string_view bytes, char delimiter, char quote) {
  QuoteRule rule;
  std::optional<size_t> last;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if ((c == quote || c == kLf) && rule.ends_record(bytes.data(), i, delimiter, quote)) last = i + 1;
  }
  return last;
}

std::string_view csv_complete_prefix(std::string_view bytes, char delimiter, char quote) {
  auto n = csv_complete_records_len(bytes, delimiter, quote);
  // Without a complete record all bytes stay, so a first record longer than the fetched part does
  // not cut the copy down to nothing.
  return n ? bytes.substr(0, *n) : bytes;
}

Result<RemotePrepared> csv_remote_prepare(const std::string& url) {
  FW_TRY(viewer::RemoteStart start,
         viewer::start_remote_open(url, kCopyFolder, kCopySuffix, viewer::ProbeWording::Describe));
  const std::string path = start.partial.string();
  RemotePrepared out{path, start.preview, start.total, false, start.etag, std::nullopt, std::move(start.lease)};
  // A reused copy was not sniffed here, so `sniffed` stays empty and csv_open takes the dialect
  // from the head of the copy instead.
  if (start.reused) return out;

  // The first 8 MiB, cut at a record end while more of the file exists.
  FW_TRY(viewer::RangeProbe probe, viewer::range_probe(url, viewer::ProbeWording::Describe));
  viewer::FirstFetchWording wording;
  wording.no_response = [&](const http::Failure& f) { return viewer::describe_failure(f, url); };
  wording.write_prefix = "Cannot write the download: ";
  Dialect sniffed;
  FW_TRY(viewer::FirstPart part,
         viewer::fetch_first_part(url, path, probe, wording, [&](std::string_view held, const viewer::RangeProbe& p) {
           // Kept outside the lambda because csv_open must index with the delimiter and quote that
           // placed this cut; another pair could see the last record end elsewhere.
           sniffed = csv_sniff_dialect(viewer::strip_bom_lossy(held.substr(0, kHeadBytes)));
           // With the server's whole total in hand the last record is complete even without a line
           // feed, so nothing is cut: 10 bytes held of 10 stay 10.
           if (p.total && held.size() >= *p.total) return held.size();
           return csv_complete_prefix(held, sniffed.delimiter, sniffed.quote).size();
         }));
  out.preview = part.preview;
  out.total = part.total;
  out.range_ignored = part.range_ignored;
  out.sniffed = sniffed;
  fw::log::info(kLogTarget, "downloaded the start of a remote file from " + viewer::url_for_messages(url));
  return out;
}

// ---- the background fetch -------------------------------------------------------------

namespace {

// The CSV side of the shared commands on a download copy.
struct CsvRemote {
  using Files = CsvFiles;
  static constexpr viewer::CopyViewer kViewer{csv::kLogTarget, "numRows", true};

  static uint64_t count(const OpenFile& file) { return file.rows_total(); }
  // Records end at the same bytes only under the same delimiter and quote.
  static bool same_units(const OpenFile& a, const OpenFile& b) {
    // The header flag is left out: it changes which record is row 0, not where a record ends.
    return a.dialect.delimiter == b.dialect.delimiter && a.dialect.quote == b.dialect.quote;
  }
  static std::function<std::optional<size_t>(std::string_view)> complete_prefix(const OpenFile& file) {
    // The dialect is captured by value, so the function does not depend on the entry. It answers
    // none while no record is complete, where csv_complete_prefix would hand back all the bytes.
    return [d = file.dialect](std::string_view pending) {
      return csv_complete_records_len(pending, d.delimiter, d.quote);
    };
  }
  static Status extend(RecordIndex& index, const std::filesystem::path& copy, uint64_t from) {
    return csv_index_extend(index, copy.string(), from);
  }
  static void save_index(const std::filesystem::path& copy, const RecordIndex& index) {
    csv_index_save(csv_index_dir(), copy.string(), index);
  }
  static void remove_index(const std::filesystem::path& copy) { csv_index_remove(csv_index_dir(), copy.string()); }
  static bool index_cached(const std::filesystem::path& copy) {
    // With an error code, exists() does not throw on a file system error; the answer is then
    // false.
    std::error_code ec;
    return std::filesystem::exists(csv_index_cache_path(csv_index_dir(), copy.string()), ec);
  }
  // The columns are profiled again over the whole file.
  static void fetched_all(Files& files, const std::string& id) {
    // The clone is taken under the lock and profiled outside it, so other commands need not wait
    // for the reads.
    std::shared_ptr<OpenFile> snapshot;
    {
      std::lock_guard lock(files.mutex);
      auto file = find_open_file(files, id);
      if (!file) return;
      snapshot = csv_open_file_clone(**file);
    }
    auto schema = run_task<CsvSchema>("Schema task failed: ", [&] { return csv_schema_task(*snapshot); });
    // A failed profile keeps the columns that the entry already has.
    if (!schema) return;
    std::lock_guard lock(files.mutex);
    if (auto file = find_open_file(files, id)) {
      (*file)->sampled_rows = schema->sampled_rows;
      (*file)->ragged_sampled = schema->ragged_sampled;
      // Another number of columns would not line up with the positions the entry holds.
      if (schema->columns.size() == (*file)->columns.size()) (*file)->columns = std::move(schema->columns);
    }
  }
};

}  // namespace

Status csv_prefetch(CsvFiles& files, const std::string& id) { return viewer::prefetch<CsvRemote>(files, id); }

Status csv_prefetch_cancel(CsvFiles& files, const std::string& id) {
  return viewer::prefetch_cancel<CsvRemote>(files, id);
}

Result<ordered_json> csv_prefetch_status(CsvFiles& files, const std::string& id) {
  return viewer::prefetch_status<CsvRemote>(files, id);
}

Status csv_reset_cache(CsvFiles& files, const std::string& id) { return viewer::reset_cache<CsvRemote>(files, id); }

// ---- dialect change ------------------------------------------------------------------------

Result<ordered_json> csv_set_dialect(CsvFiles& files, const SetDialectArgs& args) {
  // Works in four steps: copy the state under the lock, index without it, profile a clone without
  // it, install under it. A failure before the last step leaves the entry's dialect, index and
  // columns as they were.
  const auto started = std::chrono::steady_clock::now();
  FW_TRY(std::optional<char> delimiter_arg, dialect_byte_arg(args.delimiter, "delimiter"));
  FW_TRY(std::optional<char> quote_arg, dialect_byte_arg(args.quote, "quote"));
  std::string path;
  Dialect current;
  bool has_marks = false, partial = false, fetching = false;
  {
    std::lock_guard lock(files.mutex);
    FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, args.id));
    path = file->path;
    current = file->dialect;
    // Deletion marks count too: they name records by number, and new record
    // boundaries would point them at other rows.
    has_marks = !file->edits.empty();
    partial = file->preview;
    fetching = file->prefetch->running.load(std::memory_order_acquire);
  }
  Dialect next = current;
  next.delimiter = delimiter_arg.value_or(current.delimiter);
  next.quote = quote_arg.value_or(current.quote);
  next.has_header = args.has_header.value_or(current.has_header);
  // Only these two bytes move record ends. A change of the header flag alone keeps the index and
  // just profiles again.
  const bool reindex = next.delimiter != current.delimiter || next.quote != current.quote;

  if (reindex && has_marks) {
    return fail(
        "Save or discard your unsaved edits before changing the delimiter \u2014 the rows have to be found "
        "again, and an edit could land on the wrong one.");
  }
  if (reindex && fetching) {
    {
      std::lock_guard lock(files.mutex);
      // This only asks the fetch to stop and does not wait for it, so the call still fails; a
      // repeat gets through once `running` is false.
      if (auto file = find_open_file(files, args.id)) (*file)->prefetch->stop.store(true);
    }
    return fail(
        "The rest of this file is still being read. Stop that first, then change the delimiter \u2014 the "
        "two disagree about where rows end, so they cannot run at once.");
  }

  std::optional<RecordIndex> new_index;
  if (reindex) {
    using Indexed = std::pair<RecordIndex, bool>;
    FW_TRY(Indexed indexed, run_task<Indexed>("Index task failed: ", [&] {
             return csv_index_task(csv_index_dir(), path, next.delimiter, next.quote);
           }));
    // The copy was cut by the old dialect, so under the new one its last record may be incomplete.
    // That tail leaves the index, and the file is shortened to the same size so that both agree.
    if (partial) {
      auto [changed, size] = csv_index_drop_tail(indexed.first);
      if (changed) FW_TRY_STATUS(viewer::truncate_download(path, size));
    }
    new_index = std::move(indexed.first);
  }

  std::shared_ptr<OpenFile> snapshot;
  {
    std::lock_guard lock(files.mutex);
    FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, args.id));
    snapshot = csv_open_file_clone(*file);
  }
  snapshot->dialect = next;
  // Copied, not moved, because the entry takes the same index below.
  if (new_index) snapshot->index = *new_index;
  FW_TRY(CsvSchema schema, run_task<CsvSchema>("Schema task failed: ", [&] { return csv_schema_task(*snapshot); }));

  std::lock_guard lock(files.mutex);
  // The file may have been closed meanwhile; the results are then dropped. Dialect, index and
  // columns change in one hold of the lock, so no reader under it meets a new dialect with an old
  // index.
  FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, args.id));
  file->dialect = next;
  if (new_index) file->index = std::move(*new_index);
  file->columns = std::move(schema.columns);
  file->sampled_rows = schema.sampled_rows;
  file->ragged_sampled = schema.ragged_sampled;
  // A filter still running counts rows by the old dialect: its result is
  // never installed.
  file->drop_filter();
  // An index that was kept counts as cached, hence the negated flag.
  return csv_file_info(args.id, *file, !reindex, ms_since(started));
}

}  // namespace fw::csv
