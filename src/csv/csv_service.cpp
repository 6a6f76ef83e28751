/*
 * Opens local and remote CSV files into registry entries, reads their records, rows and cells, and
 * profiles their columns from a sample. An open checks its arguments, prepares a remote copy if
 * needed, refuses gzip, UTF-16 and UTF-32, settles the dialect, indexes, profiles, and only then
 * puts the entry into the registry under its lock. Rows become record numbers by adding the header
 * offset, and the index leads from there to the bytes, so an entry's dialect and index must belong
 * together. A row read is split into a plan made from the entry and the read itself, which needs
 * only the plan.
 */
#include "csv/csv_service.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <nlohmann/json.hpp>

#include "app/task.hpp"
#include "app/temp_siblings.hpp"
#include "base/unique_stamp.hpp"
#include "csv/csv_page.hpp"
#include "csv/csv_records.hpp"
#include "csv/csv_remote.hpp"
#include "viewer/file_io.hpp"
#include "viewer/page.hpp"

namespace fw::csv {

using nlohmann::ordered_json;

uint64_t OpenFile::rows_total() const {
  const uint64_t h = header_offset();
  // The test keeps the unsigned subtraction from wrapping: with a header offset of 1, 5 records
  // give 4 rows and an empty file gives 0.
  return index.num_records > h ? index.num_records - h : 0;
}

// Lets slow work run without the registry lock: callers clone under the lock, then set a dialect
// or index on the clone without touching the entry.
std::shared_ptr<OpenFile> csv_open_file_clone(const OpenFile& file) { return std::make_shared<OpenFile>(file); }

// ---- record reads --------------------------------------------------------------

Result<RecordReads> csv_read_records(RecordSource source, const std::vector<uint64_t>& record_numbers) {
  RecordViews views;
  FW_TRY_STATUS(read_record_views(std::move(source), record_numbers, views));
  RecordReads out;
  out.bytes_read = views.bytes_read;
  out.records.reserve(views.records.size());
  // The text is copied because the answer outlives `views`. A missing record keeps its place as an
  // empty optional, so later answers do not shift.
  for (const auto& r : views.records) {
    if (r) {
      out.records.emplace_back(std::string(*r));
    } else {
      out.records.emplace_back(std::nullopt);
    }
  }
  return out;
}

Result<RecordReads> csv_read_records(const OpenFile& file, const std::vector<uint64_t>& record_numbers) {
  return csv_read_records(record_source(file, record_numbers), record_numbers);
}

RowRead csv_row_read(const OpenFile& file, uint64_t row) {
  // A row this large would wrap round when the offset is added: with an offset of 1, row
  // UINT64_MAX would become record 0, the header. The plan then holds no record and reads as none.
  if (row > UINT64_MAX - file.header_offset()) return RowRead{std::nullopt, record_source(file, {})};
  const uint64_t record = row + file.header_offset();
  return RowRead{record, record_source(file, {record})};
}

Result<std::optional<std::string>> csv_read_row_text(RowRead read) {
  if (!read.record) return std::optional<std::string>();
  FW_TRY(RecordReads reads, csv_read_records(std::move(read.source), {*read.record}));
  // Exactly one number was asked for, so the front is its answer: none when the file has no such
  // record. A failed read has already returned as an error.
  return std::move(reads.records.front());
}

Result<std::optional<std::string>> csv_read_row_text(const OpenFile& file, uint64_t row) {
  return csv_read_row_text(csv_row_read(file, row));
}

Result<std::optional<std::string>> csv_read_cell(RowRead read, uint64_t column) {
  // Taken first, since `read` is moved away on the next line.
  const char d = read.source.delimiter, q = read.source.quote;
  FW_TRY(std::optional<std::string> text, csv_read_row_text(std::move(read)));
  if (!text) return std::optional<std::string>();
  std::vector<FieldSpan> spans;
  csv_split_record(*text, d, q, spans);
  // A short record has no field here, which is told apart from an empty one: in `a,b` column 2
  // gives none, in `a,,c` column 1 gives an empty string.
  if (column >= spans.size()) return std::optional<std::string>();
  const auto& s = spans[column];
  return std::optional<std::string>(csv_decode_field(std::string_view(*text).substr(s.start, s.end - s.start), q));
}

Result<std::optional<std::string>> csv_read_cell(const OpenFile& file, uint64_t row, uint64_t column) {
  return csv_read_cell(csv_row_read(file, row), column);
}

// ---- column profiles ---------------------------------------------------------------

std::vector<ColumnProfile> csv_column_profiles_fold(const std::vector<std::string>& names,
                                                    const std::vector<std::vector<std::string>>& observed,
                                                    const std::vector<uint64_t>& present,
                                                    const std::vector<uint64_t>& empty, uint64_t sampled) {
  std::vector<ColumnProfile> out;
  out.reserve(names.size());
  // The other lists are indexed by the same column position, so each must be at least as long as
  // `names`.
  for (size_t i = 0; i < names.size(); ++i) {
    ColumnProfile p;
    p.index = i;
    p.name = names[i];
    p.observed_types = observed[i];
    // Sorting makes the label independent of the order in which the sample met the types.
    std::sort(p.observed_types.begin(), p.observed_types.end());
    if (p.observed_types.empty()) {
      p.data_type = "string";
    } else {
      for (size_t k = 0; k < p.observed_types.size(); ++k) {
        if (k) p.data_type += " | ";
        p.data_type += p.observed_types[k];
      }
    }
    // Nulls count in the type label but not in the family. Observed "string" and "null" give the
    // label "null | string" and the family "string"; two different non-null types give "mixed",
    // and a column with no values at all gives "null".
    const auto non_null = viewer::skip_null_values(p.observed_types);
    p.family = non_null.empty() ? "null" : non_null.size() == 1 ? non_null.front() : "mixed";
    p.present = present[i];
    p.empty = empty[i];
    p.sampled = sampled;
    out.push_back(std::move(p));
  }
  return out;
}

namespace {

constexpr uint64_t kSampleBudgetBytes = 25165824;  // 24 MiB
// The most of one sampled field that is kept when records are too long to
// read whole.
constexpr size_t kSampleFieldBytes = 65536;
constexpr uint64_t kSampleHeadRows = 200;
constexpr uint64_t kSampleSpreadRows = 800;

// Rows to sample: the first ones, then rows spread evenly over the rest.
std::vector<uint64_t> sample_rows(const OpenFile& file) {
  std::vector<uint64_t> rows;
  const uint64_t header = file.header_offset();
  const RecordIndex& x = file.index;
  if (x.num_records <= header) return rows;
  const uint64_t records = std::max<uint64_t>(x.num_records, 1);
  uint64_t budget = UINT64_MAX;
  // The byte budget is turned into rows through the average record size: records of 1 KiB allow
  // 24,576 rows, so the row limits below decide, while records of 10 MiB would allow 2 and are
  // raised to 24. The condition keeps the inner quotient at 1 or more, so there is no division by
  // zero.
  if (x.file_size >= records) budget = std::max<uint64_t>(24, kSampleBudgetBytes / (x.file_size / records));
  const uint64_t total = file.rows_total();
  const uint64_t h = std::min({total, budget, kSampleHeadRows});
  for (uint64_t r = 0; r < h; ++r) rows.push_back(r);
  if (budget > h && total > h) {
    // Both differences are above zero here, so `m` is at least 1 and can divide. For 10,200 rows
    // of small records, h is 200, m is 800 and the stride is 10,000 / 800 = 12, which samples rows
    // 200, 212 and so on up to 9,788.
    const uint64_t m = std::min({total - h, budget - h, kSampleSpreadRows});
    const uint64_t stride = std::max<uint64_t>(1, (total - h) / m);
    for (uint64_t i = 0, r = h; i < m && r < total; ++i, r += stride) rows.push_back(r);
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

}  // namespace

// Takes the names from the first record and the types from sampled ones. Both reads compare their
// planned bytes with kCutReadBytes and go over to cut fields above it, so overlong records are not
// held whole. It runs without the registry lock, so callers pass a clone or an entry that is not
// registered yet.
Result<CsvSchema> csv_schema_task(const OpenFile& file) {
  const char d = file.dialect.delimiter, q = file.dialect.quote;
  std::vector<std::string> names;
  const RecordSource first_source = record_source(file, {0});
  if (record_read_bytes(first_source, {0}) > kCutReadBytes) {
    // A first record too long to read whole: its fields only to what a
    // name is cut from.
    std::vector<std::optional<CutRecord>> cut;
    // One more than each limit is asked for, so that a value past the limit can be told from one
    // exactly at it.
    FW_TRY_STATUS(read_cut_records(first_source, {0}, kPageDecodeBytes + 1, kMaxColumns + 1, cut));
    if (cut.front()) {
      const CutRecord& r = *cut.front();
      if (r.field_count > kMaxColumns) return fail(csv_too_many_columns(r.has_cr));
      if (file.dialect.has_header) {
        std::vector<std::string> fields(r.fields.size());
        for (size_t i = 0; i < r.fields.size(); ++i) csv_cut_field(r.fields[i], q, fields[i]);
        names = csv_header_names(fields);
      } else {
        names = csv_default_column_names(r.field_count);
      }
    }
  } else {
    FW_TRY(RecordReads first, csv_read_records(file, {0}));
    if (first.records.front()) {
      // Names are cut as page values are: a header without a line break
      // would otherwise become one name as long as the file.
      const std::string_view record = *first.records.front();
      std::vector<FieldSpan> spans;
      FW_TRY_STATUS(csv_split_columns(record, d, q, spans));
      if (file.dialect.has_header) {
        std::vector<std::string> fields(spans.size());
        for (size_t i = 0; i < spans.size(); ++i)
          csv_cut_field(record.substr(spans[i].start, spans[i].end - spans[i].start), q, fields[i]);
        names = csv_header_names(fields);
      } else {
        // Without a header the first record is data, and only its field count matters: it fixes
        // the number of columns for the whole file.
        names = csv_default_column_names(spans.size());
      }
    }
  }
  // A file without a first record arrives here with no names and gets a schema of zero columns,
  // not an error.
  const size_t cols = names.size();
  std::vector<std::vector<std::string>> observed(cols);
  std::vector<uint64_t> present(cols, 0), empty(cols, 0);
  uint64_t sampled = 0, ragged = 0;

  auto rows = sample_rows(file);
  std::vector<uint64_t> records;
  records.reserve(rows.size());
  // Adding the offset keeps the header record out of the types.
  for (uint64_t r : rows) records.push_back(r + file.header_offset());
  // One string is reused for all decoded fields, which saves a new one per field.
  std::string value;
  // Counts one value as empty or present and notes its family once per column. Records too short
  // to reach a column do not count for it, so present + empty can be less than `sampled`.
  auto count_family = [&](size_t i, std::string_view family) {
    if (family == "null") {
      ++empty[i];
    } else {
      ++present[i];
    }
    auto& seen = observed[i];
    if (std::find(seen.begin(), seen.end(), family) == seen.end()) seen.emplace_back(family);
  };
  const RecordSource sample_source = record_source(file, records);
  if (record_read_bytes(sample_source, records) > kCutReadBytes) {
    // Records too long to read whole: each field to kSampleFieldBytes; a
    // longer one is a string (no number, date or flag is that long).
    std::vector<std::optional<CutRecord>> cut;
    FW_TRY_STATUS(read_cut_records(sample_source, records, kSampleFieldBytes, cols + 1, cut));
    for (const auto& rec : cut) {
      if (!rec) continue;
      ++sampled;
      // The limit of cols + 1 does not change the test, as a count above `cols` stays unequal to
      // it. With 5 columns, 9 fields become 6 and are ragged, as 4 are; 5 are not. The other
      // branch gets the same result by splitting no further than cols + 1.
      if (std::min<size_t>(rec->field_count, cols + 1) != cols) ++ragged;
      const size_t n = std::min(rec->fields.size(), cols);
      for (size_t i = 0; i < n; ++i) {
        if (rec->longer[i]) {
          count_family(i, "string");
          continue;
        }
        csv_decode_field_into(rec->fields[i], q, value);
        count_family(i, csv_value_family(value));
      }
    }
  } else {
    RecordViews views;
    FW_TRY_STATUS(read_record_views(file, records, views));
    std::vector<FieldSpan> spans;
    for (const auto& rec : views.records) {
      if (!rec) continue;
      ++sampled;
      // Fields past the columns only count towards the ragged test.
      csv_split_record(*rec, d, q, spans, cols + 1);
      if (spans.size() != cols) ++ragged;
      const size_t n = std::min(spans.size(), cols);
      for (size_t i = 0; i < n; ++i) {
        csv_decode_field_into(rec->substr(spans[i].start, spans[i].end - spans[i].start), q, value);
        count_family(i, csv_value_family(value));
      }
    }
  }
  CsvSchema schema;
  schema.columns = csv_column_profiles_fold(names, observed, present, empty, sampled);
  schema.sampled_rows = sampled;
  schema.ragged_sampled = ragged;
  return schema;
}

// ---- probe and open -------------------------------------------------------------

ordered_json csv_probe(const std::string& path) {
  // There is no error answer: a missing file gets the same keys with default values, and a head
  // that cannot be read is treated as empty.
  ordered_json out;
  auto st = viewer::stat_file(path);
  if (!st) {
    out["exists"] = false;
    out["fileSize"] = 0;
    out["indexed"] = false;
    out["large"] = false;
    out["compressed"] = false;
    out["utf16"] = false;
    out["invalidUtf8"] = false;
    out["delimiter"] = ",";
    out["hasHeader"] = true;
    return out;
  }
  auto head_read = viewer::read_file_head(path, kHeadBytes);
  const std::string head = head_read ? *head_read : std::string();
  bool compressed = false, utf16 = false, invalid = false;
  if (head.size() >= 2) {
    compressed = head[0] == '\x1F' && head[1] == '\x8B';
    utf16 = (head[0] == '\xFF' && head[1] == '\xFE') || (head[0] == '\xFE' && head[1] == '\xFF');
  }
  // The head may stop inside a UTF-8 character, which takes up to 4 bytes, so the last 4 are not
  // tested. A head of 4 bytes or fewer is never reported as invalid.
  if (head.size() > 4 && !utf16) {
    std::string_view part(head.data(), head.size() - 4);
    if (part.size() >= 3 && part.substr(0, 3) == "\xEF\xBB\xBF") part.remove_prefix(3);
    invalid = !viewer::is_valid_utf8(part);
  }
  const Dialect sniffed = csv_sniff_dialect(viewer::strip_bom_lossy(head));
  // Looked up under the sniffed delimiter and quote only, though an open with explicit arguments
  // may index under others.
  const bool indexed = csv_index_load(csv_index_dir(), path, sniffed.delimiter, sniffed.quote).has_value();
  out["exists"] = true;
  out["fileSize"] = st->size;
  out["indexed"] = indexed;
  out["large"] = st->size > kLargeFileBytes;
  out["compressed"] = compressed;
  out["utf16"] = utf16;
  out["invalidUtf8"] = invalid;
  out["delimiter"] = dialect_byte_text(sniffed.delimiter);
  out["hasHeader"] = sniffed.has_header;
  return out;
}

ordered_json column_profile_json(const ColumnProfile& p) {
  ordered_json o;
  o["index"] = p.index;
  o["name"] = p.name;
  o["dataType"] = p.data_type;
  o["family"] = p.family;
  o["present"] = p.present;
  o["sampled"] = p.sampled;
  o["observedTypes"] = p.observed_types;
  o["empty"] = p.empty;
  return o;
}

// Reads the entry as it stands, so a registered one needs the registry lock held, as in
// csv_set_dialect; csv_open calls this before registering.
ordered_json csv_file_info(const std::string& id, const OpenFile& file, bool index_cached, uint32_t elapsed_ms) {
  const RecordIndex& x = file.index;
  const uint64_t avg = x.num_records ? x.file_size / x.num_records : 0;
  ordered_json o;
  viewer::put_open_answer_head(o, id, file, x.file_size);
  o["numRows"] = file.rows_total();
  o["numRecords"] = x.num_records;
  o["numBlocks"] = x.blocks.size();
  ordered_json columns = ordered_json::array();
  for (const auto& c : file.columns) columns.push_back(column_profile_json(c));
  o["columns"] = std::move(columns);
  o["delimiter"] = dialect_byte_text(file.dialect.delimiter);
  o["quote"] = dialect_byte_text(file.dialect.quote);
  o["hasHeader"] = file.dialect.has_header;
  o["sampledRows"] = file.sampled_rows;
  o["raggedSampled"] = file.ragged_sampled;
  o["avgRecordBytes"] = avg;
  o["maxRecordBytes"] = x.max_record_bytes;
  viewer::put_open_answer_tail(o, file, avg, x.scan_ms, index_cached, elapsed_ms);
  return o;
}

Result<std::shared_ptr<OpenFile>> find_open_file(CsvFiles& files, const std::string& id) {
  return viewer::find_entry(files, id);
}

// Nothing is registered before the last step, so a failure on the way leaves the registry
// unchanged. The lease inside `remote` lives to the end of the function and so covers the indexing
// and any shortening of the copy.
Result<ordered_json> csv_open(CsvFiles& files, const OpenArgs& args) {
  const auto started = std::chrono::steady_clock::now();
  // The dialect arguments are checked before any file work.
  FW_TRY(std::optional<char> delimiter_arg, dialect_byte_arg(args.delimiter, "delimiter"));
  FW_TRY(std::optional<char> quote_arg, dialect_byte_arg(args.quote, "quote"));

  // A URL is read through its download copy, held by this open until the
  // copy is indexed so that no other open or fetch writes it meanwhile.
  std::optional<RemotePrepared> remote;
  if (!args.source.is_local()) {
    FW_TRY(RemotePrepared prepared, csv_remote_prepare(args.source.url));
    remote.emplace(std::move(prepared));
  }
  const std::string& path = remote ? remote->path : args.source.path;
  if (!viewer::stat_file(path)) return fail("That file does not exist.");
  if (!remote) remove_stale_temp_siblings(path);
  FW_TRY(std::string head, viewer::read_file_head(path, kHeadBytes));
  if (head.size() >= 2 && head[0] == '\x1F' && head[1] == '\x8B') {
    return fail(
        "This file is gzipped. Compression removes the byte offsets this tool seeks by — decompress it first, "
        "then open it.");
  }
  // UTF-32's little-endian mark begins with UTF-16's: it is tested first.
  if (head.starts_with(std::string_view("\xFF\xFE\0\0", 4)) || head.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
    return fail(
        "This file is UTF-32. Save it as UTF-8 and open it again — most spreadsheets offer that as \"CSV UTF-8\".");
  }
  if (head.size() >= 2 && ((head[0] == '\xFF' && head[1] == '\xFE') || (head[0] == '\xFE' && head[1] == '\xFF'))) {
    return fail(
        "This file is UTF-16. Save it as UTF-8 and open it again — most spreadsheets offer that as \"CSV UTF-8\".");
  }
  // The entry keeps this descriptor, so reads through it stay on the file opened here even if a
  // save renames a new one over the path.
  FW_TRY(viewer::SharedFd data, viewer::open_shared(path));
  const Dialect sniffed = csv_sniff_dialect(viewer::strip_bom_lossy(head));
  Dialect dialect;
  // An argument comes first, then the dialect that the copy was cut with, then the sniffed head.
  // The cut copy is shorter than what was sniffed during the download, so sniffing it again could
  // give another delimiter or quote.
  const Dialect& downloaded = remote && remote->sniffed ? *remote->sniffed : sniffed;
  dialect.delimiter = delimiter_arg.value_or(downloaded.delimiter);
  dialect.quote = quote_arg.value_or(downloaded.quote);
  dialect.has_header = args.has_header.value_or(sniffed.has_header);

  using Indexed = std::pair<RecordIndex, bool>;
  FW_TRY(Indexed indexed, run_task<Indexed>("Index task failed: ", [&] {
           return csv_index_task(csv_index_dir(), path, dialect.delimiter, dialect.quote);
         }));

  RecordIndex& index = indexed.first;
  bool remote_changed = false, preview = false;
  if (remote) {
    // The first ETag seen is stored with the index, and later opens compare against it. A mismatch
    // only sets the flag and the copy is still used; when the server sends no ETag, no change is
    // reported.
    if (!index.remote_etag && remote->etag) {
      index.remote_etag = remote->etag;
      csv_index_save(csv_index_dir(), path, index);
    } else if (index.remote_etag && remote->etag) {
      remote_changed = *index.remote_etag != *remote->etag;
    }
    preview = remote->preview;
    if (preview) {
      // Explicit arguments may place record ends elsewhere than the cut did, and a copy without
      // any record end was not cut at all. The unfinished tail leaves both index and file, so that
      // fetched bytes continue from a record start.
      auto [changed, size] = csv_index_drop_tail(index);
      if (changed) FW_TRY_STATUS(viewer::truncate_download(path, size));
    }
    // When the indexed bytes already match the server's total, nothing is left to fetch.
    if (remote->total && *remote->total == index.file_size) preview = false;
  }

  auto file = std::make_shared<OpenFile>();
  file->source = args.source;
  file->path = path;
  file->data = std::move(data);
  file->dialect = dialect;
  file->index = std::move(index);
  if (remote) {
    file->read_only = true;
    file->preview = preview;
    file->remote_total_bytes = remote->total;
    file->range_ignored = remote->range_ignored;
    file->remote_changed = remote_changed;
  }

  // Profiled before it is registered, so no lock is needed and no other command can find an entry
  // without its columns.
  FW_TRY(CsvSchema schema, run_task<CsvSchema>("Schema task failed: ", [&] { return csv_schema_task(*file); }));
  file->columns = std::move(schema.columns);
  file->sampled_rows = schema.sampled_rows;
  file->ragged_sampled = schema.ragged_sampled;

  const std::string id = unique_id();
  // Built before the entry moves into the map, since `file` is empty afterwards.
  ordered_json info = csv_file_info(id, *file, indexed.second, ms_since(started));
  {
    std::lock_guard lock(files.mutex);
    files.items[id] = std::move(file);
  }
  return info;
}

void csv_close(CsvFiles& files, const std::string& id) {
  // Declared before the lock and so destroyed after it: if this was the last reference, the entry
  // is freed with the mutex already released.
  std::shared_ptr<OpenFile> dropped;
  std::lock_guard lock(files.mutex);
  auto it = files.items.find(id);
  if (it == files.items.end()) return;
  dropped = std::move(it->second);
  files.items.erase(it);
}

}  // namespace fw::csv
