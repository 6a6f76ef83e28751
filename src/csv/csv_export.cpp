/*
 * Writes chosen rows and columns of an open file's snapshot to a new file, as CSV or as one JSON
 * object per line. csv_export hands csv_export_write to viewer::start_export; the writer picks the
 * rows, then either copies the file unchanged or plans ranges of records and formats them through
 * a callback. The record list, column list and escaped names are complete before the ranges are
 * formatted and must not change afterwards, because several threads read them.
 */
#include "csv/csv_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>

#include "app/text.hpp"
#include "base/ascii.hpp"
#include "base/os_error.hpp"
#include "csv/csv_codec.hpp"
#include "csv/csv_filter.hpp"
#include "csv/csv_records.hpp"
#include "viewer/buffered_writer.hpp"
#include "viewer/export_ranges.hpp"
#include "viewer/page.hpp"
#include "viewer/save_file.hpp"

namespace fw::csv {

using nlohmann::ordered_json;
using viewer::ExportFormat;
using viewer::ExportOptions;

namespace {

// Accepts exactly the number spellings JSON allows, which are fewer than those a CSV cell may use.
// -0.5 and 1e+3 pass; +1, .5 and 5. fail. For 01 the leading zero is taken alone, so i stops at 1
// and the final length test fails.
bool json_number_grammar(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  if (i >= t.size()) return false;
  if (t[i] == '0') {
    ++i;
  } else if (t[i] >= '1' && t[i] <= '9') {
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  } else {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    const size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == from) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    const size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == from) return false;
  }
  return i == t.size();
}

// Classifies the trimmed text but falls back to a string of the untrimmed one, so " 12 " becomes
// 12 while " ab " keeps its spaces. Only true and false become booleans; yes stays a string.
void append_json_value(std::string& out, std::string_view text) {
  const std::string_view t = trim_unicode_white_space(text);
  if (t.empty()) {
    out += "null";
    return;
  }
  const std::string_view family = csv_value_family(t);
  if ((family == "integer" || family == "float") && json_number_grammar(t)) {
    // Only an exponent or some 300 digits can leave the range of a double.
    const bool surely_finite = t.size() < 300 && t.find_first_of("eE") == std::string_view::npos;
    // A number that cannot be parsed counts as infinite through HUGE_VAL, so it is written as a
    // string, like one beyond the range of a double.
    if (surely_finite || std::isfinite(csv_parse_number(t).value_or(HUGE_VAL))) {
      // Copies the digits instead of printing the parsed double, so 1.50 and long integers lose
      // nothing.
      out.append(t);
      return;
    }
  }
  if (ascii_iequal(t, "true")) {
    out += "true";
    return;
  }
  if (ascii_iequal(t, "false")) {
    out += "false";
    return;
  }
  append_json_string(out, text);
}

}  // namespace

std::string csv_json_cell_value(std::string_view text) {
  std::string out;
  append_json_value(out, text);
  return out;
}

std::vector<uint64_t> csv_export_rows(const OpenFile& file, const ExportOptions& o) {
  // The deleted set holds record numbers while the selection is in rows, hence the header offset
  // passed along.
  return viewer::export_selection(o, file.rows_total(), file.filter_result, file.edits.deleted, file.header_offset());
}

Result<ExportOutcome> csv_export_write(const OpenFile& file, const ExportOptions& o, const std::atomic<bool>& cancel,
                                       const EventSink& send, unsigned threads) {
  FW_TRY_STATUS(viewer::refuse_export_over_source(o.path, file.path, file.source));
  // Read through the entry's descriptor, the file its index describes: a
  // save that renames a new file over the path meanwhile does not change
  // what this export reads.
  FW_TRY(viewer::SharedFd source, file.data_source().descriptor());
  std::vector<uint64_t> rows = csv_export_rows(file, o);
  const uint64_t n = rows.size();

  // A plain copy is right only if nothing would differ. The rows are ascending without repeats, so
  // n equal to the total means every row is there, and a deleted row makes n smaller. The header
  // choice must match too, or a line would have to be added or dropped.
  if (o.format == ExportFormat::Csv && file.edits.empty() && o.columns.empty() && !o.matches_only &&
      o.header == file.dialect.has_header && n == file.rows_total()) {
    return viewer::export_unchanged_copy(source->get(), o.path, n);
  }

  const char d = file.dialect.delimiter, q = file.dialect.quote;
  const uint64_t column_count = file.columns.size();
  std::vector<uint64_t> columns;
  if (o.columns.empty()) {
    for (uint64_t c = 0; c < column_count; ++c) columns.push_back(c);
  } else {
    // Keeps the order and repeats of the request and drops columns the file lacks: 2, 9, 0 on a
    // three-column file gives 2, 0.
    for (uint64_t c : o.columns)
      if (c < column_count) columns.push_back(c);
  }
  const bool csv = o.format == ExportFormat::Csv;
  std::string head;
  if (csv && o.header) {
    for (size_t k = 0; k < columns.size(); ++k) {
      if (k) head.push_back(d);
      head += csv_encode_field(file.columns[columns[k]].name, d, q);
    }
    head.push_back('\n');
  }
  // The JSON names, escaped once.
  std::vector<std::string> json_names;
  if (!csv) {
    for (uint64_t c : columns) {
      std::string name;
      append_json_string(name, file.columns[c].name);
      json_names.push_back(std::move(name));
    }
  }

  // The rows become record numbers, read and formatted range by range on
  // several threads.
  const uint64_t h = file.header_offset();
  // An alias, not a copy: after the loop below, rows holds record numbers as well. With a header,
  // row 0 becomes record 1.
  std::vector<uint64_t>& records = rows;
  for (uint64_t& r : records) r += h;
  std::vector<viewer::ItemMark> marks;
  marks.reserve(file.index.blocks.size());
  for (const Block& b : file.index.blocks) marks.push_back({b.first_record, b.byte_offset});
  const auto ranges = viewer::plan_export_ranges(records, marks, file.index.file_size);
  // Runs for several ranges at once, so spans and field are local to the call and output goes only
  // to the range's own buffer.
  const auto format = [&](const viewer::ExportRange& range, viewer::FormattedRange& out) -> Status {
    std::vector<FieldSpan> spans;
    std::string field;
    const std::span<const uint64_t> wanted(records.data() + range.begin, range.end - range.begin);
    return for_each_record_batched(file, source->get(), wanted, [&](size_t, std::optional<std::string_view> text) {
      if (!text) return true;  // a row the file does not have is skipped
      std::string& line = out.bytes;
      const std::string_view record = *text;
      // With all columns wanted, the record's text goes out untouched, which keeps its quoting and
      // any fields beyond the known columns.
      if (csv && o.columns.empty()) {
        line.append(record);
      } else {
        csv_split_record(record, d, q, spans);
        if (!csv) line.push_back('{');
        for (size_t k = 0; k < columns.size(); ++k) {
          const uint64_t c = columns[k];
          // A field without quotes is its own value; only quoted ones are decoded.
          std::string_view value;
          // A record too short for this column leaves value empty, which becomes an empty CSV
          // field or a JSON null, so each line has the same columns.
          if (c < spans.size()) {
            value = record.substr(spans[c].start, spans[c].end - spans[c].start);
            if (!value.empty() && value[0] == q) {
              // The view now points into field, which the next quoted cell overwrites, so value
              // must be appended before the loop moves on.
              csv_decode_field_into(value, q, field);
              value = field;
            }
          }
          if (csv) {
            if (k) line.push_back(d);
            line += csv_encode_field(value, d, q);
          } else {
            if (k) line.push_back(',');
            line += json_names[k];
            line.push_back(':');
            append_json_value(line, value);
          }
        }
        if (!csv) line.push_back('}');
      }
      out.end_line();
      return true;
    });
  };
  return viewer::write_export_file(o.path, head, ranges,
                                   threads ? threads : viewer::export_threads_for(file.index.file_size), format, cancel,
                                   n, send);
}

Status csv_export(CsvFiles& files, const std::string& id, const ExportOptions& options, const EventSink& send) {
  // The lambda holds options and send by reference, so both must outlive the export.
  return viewer::start_export(files, id, options.path, send, [&](const OpenFile& snapshot, std::atomic<bool>& flag) {
    return csv_export_write(snapshot, options, flag, send);
  });
}

Status csv_export_cancel(CsvFiles& files, const std::string& id) { return viewer::cancel_export(files, id); }

std::string csv_suggested_name(std::string_view label, ExportFormat format, bool matches_only, std::time_t now) {
  const std::string name = viewer::source_file_name(label);
  // Cuts at the last dot only: data.v2.csv gives data.v2, and a name without a dot is kept whole.
  const size_t dot = name.rfind('.');
  return viewer::suggested_export_name(dot == std::string::npos ? name : name.substr(0, dot), format, matches_only,
                                       now);
}

Result<std::string> csv_suggest_filename(CsvFiles& files, const std::string& id, ExportFormat format,
                                         bool matches_only) {
  FW_TRY(std::string label, viewer::source_label(files, id));
  return csv_suggested_name(label, format, matches_only, std::time(nullptr));
}

}  // namespace fw::csv
