#pragma once
// The edit buffer of an open file: whole records replaced, the columns
// changed through cell edits, and rows marked for deletion, all keyed by
// record number and held in the registry entry until a save writes them or
// they are discarded. Every reader of records substitutes the replaced
// texts, so edits show in pages, filters and exports at once.
//
// Commands speak in rows (record = row + 1 with a header). Each one changes
// the buffer under one hold of the registry lock and reads no file under it:
// a cell edit reads the record's text from the file first, then splices and
// stores under the lock, on the record's unsaved text when another edit
// stored one meanwhile, so two edits of one record never lose each other
// (and reads again when a save replaced the file meanwhile). While a save of
// the file runs, changes are refused rather than dropped.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "csv/csv_service.hpp"

namespace fw::csv {

// The record with field `column` replaced by `value` (quoted only when it
// must be); every other field keeps its bytes. A column past the last field
// appends empty fields up to it.
std::string csv_set_cell_record(std::string_view record, uint64_t column, std::string_view value, char delimiter,
                                char quote);

// The text's one record without a line end, or the refusal of a text that
// holds a line break outside quotes (it would become two rows) or leaves a
// quoted field open (it would swallow the rows after it).
Result<std::string> csv_check_line_breaks(std::string_view text, char delimiter, char quote);

// Empties the file's unsaved changes.
void csv_clear_edits(OpenFile& file);

// {editedRows, deletedRows, bytes, full}
nlohmann::ordered_json csv_edit_status_json(const OpenFile& file);

// The commands; each answers as documented beside its command.
Result<nlohmann::ordered_json> csv_set_cell(CsvFiles& files, const std::string& id, uint64_t row, uint64_t column,
                                            const std::string& value);
Result<nlohmann::ordered_json> csv_set_record(CsvFiles& files, const std::string& id, uint64_t row,
                                              const std::string& text);
Result<nlohmann::ordered_json> csv_revert_row(CsvFiles& files, const std::string& id, uint64_t row);
Result<nlohmann::ordered_json> csv_discard_edits(CsvFiles& files, const std::string& id);
Result<bool> csv_toggle_delete_row(CsvFiles& files, const std::string& id, uint64_t row);
Result<std::vector<uint64_t>> csv_deleted_rows(CsvFiles& files, const std::string& id);
Result<nlohmann::ordered_json> csv_edit_status(CsvFiles& files, const std::string& id);
Result<nlohmann::ordered_json> csv_edited_rows(CsvFiles& files, const std::string& id);

}  // namespace fw::csv
