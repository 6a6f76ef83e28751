/*
 * Changes and reports the unsaved edits of an open file, which live in its registry entry and are
 * keyed by record number: the row plus the header offset. Each command holds files.mutex while it
 * touches that entry. A cell edit splices one field into the record's text, a record edit takes
 * the caller's text whole, and both must pass csv_check_line_breaks before they are stored. The
 * names of edited columns are kept beside the texts, so code that reverts or clears one has to do
 * the same to the other.
 */
#include "csv/csv_edits.hpp"

#include <nlohmann/json.hpp>

#include "csv/csv_codec.hpp"

namespace fw::csv {

using nlohmann::ordered_json;

namespace {

std::string no_such_row(uint64_t row) { return "There is no row " + std::to_string(row) + " in this file."; }

}  // namespace

std::string csv_set_cell_record(std::string_view record, uint64_t column, std::string_view value, char d, char q) {
  const std::string encoded = csv_encode_field(value, d, q);
  std::vector<FieldSpan> spans;
  csv_split_record(record, d, q, spans);
  std::string out;
  // Splices between the field's start and end, so quotes, spaces and delimiters elsewhere stay as
  // they were. With a comma as delimiter, setting column 1 of a,b,c to x keeps "a,", writes x and
  // keeps ",c".
  if (column < spans.size()) {
    const FieldSpan s = spans[column];
    out.reserve(record.size() + encoded.size());
    out.append(record.substr(0, s.start));
    out.append(encoded);
    out.append(record.substr(s.end));
    return out;
  }
  out.assign(record);
  // Here column is at least spans.size(), so the subtraction cannot wrap. Setting column 4 of a,b
  // adds 4 - 2 + 1 = 3 delimiters and gives a,b,,,x, where x is field 4.
  out.append(static_cast<size_t>(column - spans.size() + 1), d);
  out.append(encoded);
  return out;
}

Result<std::string> csv_check_line_breaks(std::string_view text, char d, char q) {
  CsvTextRecords records(text, d, q);
  const std::optional<std::string_view> first = records.next();
  // A second record is proof of a line break outside quotes, so the rest of the text need not be
  // read.
  if (records.next()) {
    return fail(
        "This value contains a line break outside a quoted field, which would split it into two rows. Put the value "
        "in quotes, or remove the break.");
  }
  const std::string_view record = first.value_or(std::string_view());
  if (csv_ends_inside_quotes(record, d, q)) {
    return fail(
        "This value leaves a quoted field open, which would join it with the rows after it. Close the quote, or "
        "remove it.");
  }
  // Returns a copy because the view points into the argument, which csv_set_cell passes as a
  // temporary string.
  return std::string(record);
}

void csv_clear_edits(OpenFile& file) {
  file.edits = viewer::EditStore{};
  file.edited_columns.clear();
}

ordered_json csv_edit_status_json(const OpenFile& file) {
  return viewer::edit_status_json(file.edits, "editedRows", "deletedRows");
}

Result<ordered_json> csv_set_cell(CsvFiles& files, const std::string& id, uint64_t row, uint64_t column,
                                  const std::string& value) {
  // The record's text is read from the file without the lock. The edit is
  // made under it, from the record's unsaved text when it has one (also one
  // stored while the file was read), else from the text read while the entry
  // still reads the same file the same way; otherwise the record is read
  // again.
  std::optional<RowRead> taken;
  std::optional<std::string> read;
  // A row with unsaved text is done in the first pass. Otherwise that pass only notes what to
  // read, and a later one stores the edit if the entry still matches.
  for (;;) {
    {
      std::lock_guard lock(files.mutex);
      FW_TRY(std::shared_ptr<OpenFile> file, viewer::entry_for_change(files, id));
      if (file->read_only) return fail(viewer::kEditReadOnly);
      if (row >= file->rows_total()) return fail(no_such_row(row));
      RowRead now = csv_row_read(*file, row);
      const bool edited = !now.source.edits.empty();
      // The record number is compared as well as the source, since a changed header offset would
      // make the same row name another record.
      if (edited || (taken && taken->record == now.record && same_file_records(taken->source, now.source))) {
        const std::optional<std::string>& base =
            edited ? std::optional<std::string>(now.source.edits.begin()->second) : read;
        if (!base) return fail("Row " + std::to_string(row) + " could not be read.");
        const char d = file->dialect.delimiter, q = file->dialect.quote;
        // The check covers the whole spliced record, not just the new value, and comes before the
        // store, so a refusal leaves the buffer as it was.
        FW_TRY(std::string text, csv_check_line_breaks(csv_set_cell_record(*base, column, value, d, q), d, q));
        const uint64_t record = *now.record;
        FW_TRY_STATUS(file->edits.store(record, std::move(text), "rows"));
        // Marked only after the store succeeded, so a refused edit leaves no column behind.
        file->edited_columns[record].insert(column);
        return csv_edit_status_json(*file);
      }
      taken = std::move(now);
    }
    FW_TRY(read, csv_read_row_text(*taken));
  }
}

Result<ordered_json> csv_set_record(CsvFiles& files, const std::string& id, uint64_t row, const std::string& text) {
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, viewer::entry_for_change(files, id));
  if (file->read_only) return fail(viewer::kEditReadOnly);
  if (row >= file->rows_total()) return fail(no_such_row(row));
  FW_TRY(std::string record_text, csv_check_line_breaks(text, file->dialect.delimiter, file->dialect.quote));
  // Leaves edited_columns alone, so a row changed only this way is reported with an empty column
  // list.
  FW_TRY_STATUS(file->edits.store(row + file->header_offset(), std::move(record_text), "rows"));
  return csv_edit_status_json(*file);
}

Result<ordered_json> csv_revert_row(CsvFiles& files, const std::string& id, uint64_t row) {
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, viewer::entry_for_change(files, id));
  // Without this bound, row UINT64_MAX in a file with a header would wrap to record 0 and revert
  // the header's edit. A row past the end is not refused here.
  if (row <= UINT64_MAX - file->header_offset()) {
    const uint64_t record = row + file->header_offset();
    file->edits.revert(record);
    file->edited_columns.erase(record);
  }
  return csv_edit_status_json(*file);
}

Result<ordered_json> csv_discard_edits(CsvFiles& files, const std::string& id) {
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, viewer::entry_for_change(files, id));
  csv_clear_edits(*file);
  return csv_edit_status_json(*file);
}

Result<bool> csv_toggle_delete_row(CsvFiles& files, const std::string& id, uint64_t row) {
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, viewer::entry_for_change(files, id));
  if (file->read_only) return fail(viewer::kEditReadOnly);
  if (row >= file->rows_total()) return fail(no_such_row(row));
  return file->edits.toggle_deleted(row + file->header_offset());
}

Result<std::vector<uint64_t>> csv_deleted_rows(CsvFiles& files, const std::string& id) {
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, id));
  const uint64_t h = file->header_offset();
  std::vector<uint64_t> rows;
  rows.reserve(file->edits.deleted.size());
  // A header record has no row number, and subtracting h from it would wrap. With h = 1, deleted
  // records 0 and 3 give only row 2.
  for (uint64_t record : file->edits.deleted)  // a std::set: ascending
    if (record >= h) rows.push_back(record - h);
  return rows;
}

Result<ordered_json> csv_edit_status(CsvFiles& files, const std::string& id) {
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, id));
  return csv_edit_status_json(*file);
}

Result<ordered_json> csv_edited_rows(CsvFiles& files, const std::string& id) {
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, id));
  const uint64_t h = file->header_offset();
  ordered_json out = ordered_json::array();
  for (const auto& [record, text] : file->edits.edited) {  // a std::map: ascending
    if (record < h) continue;
    ordered_json e;
    e["row"] = record - h;
    auto cols = file->edited_columns.find(record);
    e["columns"] = cols == file->edited_columns.end() ? std::vector<uint64_t>()
                                                      : std::vector<uint64_t>(cols->second.begin(), cols->second.end());
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace fw::csv
