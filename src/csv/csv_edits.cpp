#include "csv/csv_edits.hpp"

#include <nlohmann/json.hpp>

#include "csv/csv_codec.hpp"

namespace fw::csv {

using nlohmann::ordered_json;

namespace {

const char* const kReadOnly = "This file is read-only. Save a local copy before editing it.";
const char* const kSaving = "This file is being saved. Wait for the save to finish, then edit again.";

std::string no_such_row(uint64_t row) { return "There is no row " + std::to_string(row) + " in this file."; }

// The entry of `id` for a change of its buffer; the caller holds the lock.
Result<std::shared_ptr<OpenFile>> entry_for_change(CsvFiles& files, const std::string& id) {
  FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, id));
  if (file->saving) return fail(kSaving);
  return file;
}

}  // namespace

std::string csv_set_cell_record(std::string_view record, uint64_t column, std::string_view value, char d, char q) {
  const std::string encoded = csv_encode_field(value, d, q);
  std::vector<FieldSpan> spans;
  csv_split_record(record, d, q, spans);
  std::string out;
  if (column < spans.size()) {
    const FieldSpan s = spans[column];
    out.reserve(record.size() + encoded.size());
    out.append(record.substr(0, s.start));
    out.append(encoded);
    out.append(record.substr(s.end));
    return out;
  }
  out.assign(record);
  out.append(static_cast<size_t>(column - spans.size() + 1), d);
  out.append(encoded);
  return out;
}

Result<std::string> csv_check_line_breaks(std::string_view text, char d, char q) {
  CsvTextRecords records(text, d, q);
  const std::optional<std::string_view> first = records.next();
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
  return std::string(record);
}

Status csv_store_edit(EditBuffer& buffer, uint64_t record, std::string text) {
  auto it = buffer.edits.find(record);
  if (it != buffer.edits.end()) {
    buffer.bytes = buffer.bytes - it->second.size() + text.size();
    it->second = std::move(text);
    return {};
  }
  if (buffer.edits.size() >= kEditRowsLimit || buffer.bytes >= kEditBytesLimit) {
    return fail("Unsaved edits are at capacity (" + std::to_string(kEditRowsLimit) + " rows / " +
                std::to_string(kEditBytesLimit >> 20) + " MB). Save your changes to continue editing.");
  }
  buffer.bytes += text.size();
  buffer.edits.emplace(record, std::move(text));
  return {};
}

void csv_mark_edited_column(EditBuffer& buffer, uint64_t record, uint64_t column) {
  buffer.edited_columns[record].insert(column);
}

void csv_clear_edits(EditBuffer& buffer) {
  buffer.edits.clear();
  buffer.edited_columns.clear();
  buffer.deleted.clear();
  buffer.bytes = 0;
}

ordered_json csv_edit_status_json(const EditBuffer& b) {
  ordered_json o;
  o["editedRows"] = static_cast<uint64_t>(b.edits.size());
  o["deletedRows"] = static_cast<uint64_t>(b.deleted.size());
  o["bytes"] = b.bytes;
  o["full"] = b.bytes >= kEditBytesLimit || b.edits.size() >= kEditRowsLimit;
  return o;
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
  for (;;) {
    {
      std::lock_guard lock(files.mutex);
      FW_TRY(std::shared_ptr<OpenFile> file, entry_for_change(files, id));
      if (file->read_only) return fail(kReadOnly);
      if (row >= file->rows_total()) return fail(no_such_row(row));
      RowRead now = csv_row_read(*file, row);
      const bool edited = !now.source.edits.empty();
      if (edited || (taken && taken->record == now.record && same_file_records(taken->source, now.source))) {
        const std::optional<std::string>& base =
            edited ? std::optional<std::string>(now.source.edits.begin()->second) : read;
        if (!base) return fail("Row " + std::to_string(row) + " could not be read.");
        const char d = file->dialect.delimiter, q = file->dialect.quote;
        FW_TRY(std::string text, csv_check_line_breaks(csv_set_cell_record(*base, column, value, d, q), d, q));
        const uint64_t record = *now.record;
        FW_TRY_STATUS(csv_store_edit(file->edit_buffer, record, std::move(text)));
        csv_mark_edited_column(file->edit_buffer, record, column);
        return csv_edit_status_json(file->edit_buffer);
      }
      taken = std::move(now);
    }
    FW_TRY(read, csv_read_row_text(*taken));
  }
}

Result<ordered_json> csv_set_record(CsvFiles& files, const std::string& id, uint64_t row, const std::string& text) {
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, entry_for_change(files, id));
  if (file->read_only) return fail(kReadOnly);
  if (row >= file->rows_total()) return fail(no_such_row(row));
  FW_TRY(std::string record_text, csv_check_line_breaks(text, file->dialect.delimiter, file->dialect.quote));
  FW_TRY_STATUS(csv_store_edit(file->edit_buffer, row + file->header_offset(), std::move(record_text)));
  return csv_edit_status_json(file->edit_buffer);
}

Result<ordered_json> csv_revert_row(CsvFiles& files, const std::string& id, uint64_t row) {
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, entry_for_change(files, id));
  EditBuffer& b = file->edit_buffer;
  if (row <= UINT64_MAX - file->header_offset()) {
    const uint64_t record = row + file->header_offset();
    auto it = b.edits.find(record);
    if (it != b.edits.end()) {
      b.bytes = b.bytes >= it->second.size() ? b.bytes - it->second.size() : 0;
      b.edits.erase(it);
    }
    b.edited_columns.erase(record);
  }
  return csv_edit_status_json(b);
}

Result<ordered_json> csv_discard_edits(CsvFiles& files, const std::string& id) {
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, entry_for_change(files, id));
  csv_clear_edits(file->edit_buffer);
  return csv_edit_status_json(file->edit_buffer);
}

Result<bool> csv_toggle_delete_row(CsvFiles& files, const std::string& id, uint64_t row) {
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, entry_for_change(files, id));
  if (file->read_only) return fail(kReadOnly);
  if (row >= file->rows_total()) return fail(no_such_row(row));
  auto& deleted = file->edit_buffer.deleted;
  const uint64_t record = row + file->header_offset();
  if (deleted.erase(record)) return false;
  deleted.insert(record);
  return true;
}

Result<std::vector<uint64_t>> csv_deleted_rows(CsvFiles& files, const std::string& id) {
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, id));
  const uint64_t h = file->header_offset();
  std::vector<uint64_t> rows;
  rows.reserve(file->edit_buffer.deleted.size());
  for (uint64_t record : file->edit_buffer.deleted)  // a std::set: ascending
    if (record >= h) rows.push_back(record - h);
  return rows;
}

Result<ordered_json> csv_edit_status(CsvFiles& files, const std::string& id) {
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, id));
  return csv_edit_status_json(file->edit_buffer);
}

Result<ordered_json> csv_edited_rows(CsvFiles& files, const std::string& id) {
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, id));
  const uint64_t h = file->header_offset();
  const EditBuffer& b = file->edit_buffer;
  ordered_json out = ordered_json::array();
  for (const auto& [record, text] : b.edits) {  // a std::map: ascending
    if (record < h) continue;
    ordered_json e;
    e["row"] = record - h;
    auto cols = b.edited_columns.find(record);
    e["columns"] = cols == b.edited_columns.end() ? std::vector<uint64_t>()
                                                  : std::vector<uint64_t>(cols->second.begin(), cols->second.end());
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace fw::csv
