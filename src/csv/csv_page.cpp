/*
 * Builds one grid page as JSON in two steps. csv_page_read turns view positions into record
 * numbers and gathers what the read needs without touching the file; csv_read_page consumes that
 * PageRead, reads the records and cuts the asked columns. Depending on how many bytes the ranges
 * cover, records arrive whole or with their fields already shortened, and both paths fill the page
 * through add_row.
 */
#include "csv/csv_page.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "csv/csv_service.hpp"
#include "viewer/page.hpp"

namespace fw::csv {

bool csv_cut_field(std::string_view span, char quote, std::string& out) {
  // A longer span always decodes to more than 200 characters, so it is cut.
  if (span.size() > kPageDecodeBytes) span = span.substr(0, kPageDecodeBytes);
  // The byte cut may split a character or lose the closing quote, but only beyond the 200
  // characters that are kept.
  csv_decode_field_into(span, quote, out);
  return viewer::truncate_chars(out);
}

// With 1,000 asked columns a page holds at most 250 rows; 300,000 columns would divide to 0, which
// is raised to 1.
PageRead csv_page_read(const OpenFile& file, uint64_t start, uint32_t limit, const std::vector<uint64_t>& columns) {
  PageRead read;
  read.started = std::chrono::steady_clock::now();
  read.start = start;
  read.columns = columns;
  const bool filtered = file.filter_result.has_value();
  const uint64_t view_total = filtered ? file.filter_result->cardinality() : file.rows_total();
  // Testing start first keeps the unsigned subtraction from wrapping. With 120 rows in view, start
  // 100 and limit 50 give 20.
  uint64_t count = start >= view_total ? 0 : std::min<uint64_t>(limit, view_total - start);
  // Every asked column costs a value per row: a wide file gets fewer rows.
  if (!columns.empty()) count = std::min<uint64_t>(count, std::max<size_t>(1, kPageCells / columns.size()));

  std::vector<uint64_t> rows;
  rows.reserve(count);
  for (uint64_t k = 0; k < count; ++k) {
    if (filtered) {
      uint64_t row;
      if (!file.filter_result->select(start + k, &row)) continue;
      rows.push_back(row);
    } else {
      rows.push_back(start + k);
    }
  }
  read.records.reserve(rows.size());
  const uint64_t header = file.header_offset();
  // Rows are counted after the header, records from the start of the file: with an offset of 1,
  // row 0 is record 1.
  for (uint64_t r : rows) read.records.push_back(r + header);
  if (filtered) read.filtered_rows = std::move(rows);
  read.column_count = file.columns.size();
  read.source = record_source(file, read.records);
  return read;
}

Result<nlohmann::ordered_json> csv_read_page(PageRead read) {
  // Copied now because the whole-record path moves read.source away before it splits the records.
  const char d = read.source.delimiter, q = read.source.quote;
  const std::vector<uint64_t>& columns = read.columns;
  std::vector<viewer::PageColumn> page_columns(columns.size());
  std::vector<uint32_t> bad_rows;
  std::string value;
  // Each page row: its field count, and the text of field c (what a page
  // value is cut from).
  auto add_row = [&](size_t p, size_t field_count, auto&& field_text) {
    // Positions within the page, not record numbers; a bad row still gets its values.
    if (field_count != read.column_count) bad_rows.push_back(static_cast<uint32_t>(p));
    for (size_t k = 0; k < columns.size(); ++k) {
      auto& out = page_columns[k];
      const uint64_t c = columns[k];
      // A short record gives null, not an empty string. This test also keeps field_text from being
      // asked for a field that does not exist.
      if (c >= field_count) {
        out.values.emplace_back(std::nullopt);
        continue;
      }
      if (csv_cut_field(field_text(static_cast<size_t>(c)), q, value))
        out.truncated.push_back(static_cast<uint32_t>(p));
      out.values.emplace_back(value);
    }
  };
  uint64_t bytes_read = 0;
  size_t len = 0;
  if (record_read_bytes(read.source, read.records) > kCutReadBytes) {
    // Records too long to read whole: each field only to what a page value
    // is cut from (one byte more than csv_cut_field decodes, so it cuts
    // alike).
    size_t max_fields = 0;
    // A count, not an index: columns 2 and 7 need the first 8 fields. SIZE_MAX is left as it is,
    // since adding 1 would wrap to 0.
    for (uint64_t c : columns) max_fields = std::max<size_t>(max_fields, c < SIZE_MAX ? c + 1 : c);
    bytes_read = record_read_bytes(read.source, read.records);
    std::vector<std::optional<CutRecord>> cut;
    FW_TRY_STATUS(read_cut_records(read.source, read.records, kPageDecodeBytes + 1, max_fields, cut));
    len = cut.size();
    for (size_t p = 0; p < cut.size(); ++p) {
      static const CutRecord kEmpty{{std::string()}, {false}, 1};
      // A record that was not found counts as one empty field, so columns after the first are
      // null.
      const CutRecord& r = cut[p] ? *cut[p] : kEmpty;
      add_row(p, r.field_count, [&](size_t c) { return std::string_view(r.fields[c]); });
    }
  } else {
    RecordViews views;
    FW_TRY_STATUS(read_record_views(std::move(read.source), read.records, views));
    bytes_read = views.bytes_read;
    len = views.records.size();
    std::vector<FieldSpan> spans;
    for (size_t p = 0; p < views.records.size(); ++p) {
      const std::string_view record = views.records[p].value_or(std::string_view());
      csv_split_record(record, d, q, spans);
      add_row(p, spans.size(), [&](size_t c) { return record.substr(spans[c].start, spans[c].end - spans[c].start); });
    }
  }

  nlohmann::ordered_json page;
  page["start"] = read.start;
  page["len"] = static_cast<uint32_t>(len);
  page["columnIndices"] = columns;
  nlohmann::ordered_json cols = nlohmann::ordered_json::array();
  for (const auto& c : page_columns) cols.push_back(viewer::page_column_json(c));
  page["columns"] = std::move(cols);
  // Counted from csv_page_read, so any wait between the two steps is included.
  const auto elapsed = std::chrono::steady_clock::now() - read.started;
  page["elapsedMs"] = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  page["bytesRead"] = bytes_read;
  page["bytesDownloaded"] = 0;
  viewer::serialize_field_row_indices(page, read.filtered_rows);
  page["badRows"] = bad_rows;
  return page;
}

Result<nlohmann::ordered_json> csv_read_page(const OpenFile& file, uint64_t start, uint32_t limit,
                                             const std::vector<uint64_t>& columns) {
  // Both steps run back to back, so a lock the caller holds also spans the file reads.
  return csv_read_page(csv_page_read(file, start, limit, columns));
}

}  // namespace fw::csv
