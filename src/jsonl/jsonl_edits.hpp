#pragma once
// Unsaved line edits of an open JSONL file: whole lines replaced, one member
// of a line's object replaced, lines marked for deletion. The store lives in
// the entry (`OpenFile::edits`) and is read and changed only under the
// registry's lock; nothing is written to disk until a save, and no file is
// read under the lock: a cell write reads the line from the file first and
// changes it under the lock, on the line's unsaved text when another edit
// stored one meanwhile (reading again when a save replaced the file).
//
// A cell write re-writes the line from a parsed value: objects come out with
// their keys in ascending byte order (of a repeated key only the last one),
// no white space, strings escaped afresh. Numbers keep the text the line
// wrote them with, so large integers and forms such as `1.10` survive an edit
// of another member unchanged.
//
// While a save of the entry runs, the commands that change the store are
// refused, so that the store the save empties is the one it wrote.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "jsonl/jsonl_service.hpp"
#include "jsonl/jsonl_state.hpp"

namespace fw::jsonl {

// The text as a stored line: trimmed, on one line, exactly one JSON object.
// Answers the trimmed text byte for byte or the sentence that says why not.
Result<std::string> jsonl_validate_line(std::string_view text);

// The line `line_text` with the member at `path` set from the typed `value`
// (its type follows the member's present value), written back compactly.
// Fails with the sentence for text that is not JSON or a path that does not
// lead through objects.
Result<std::string> jsonl_set_key_in_line(std::string_view line_text, const std::vector<std::string>& path,
                                          std::string_view value);

// {editedLines, deletedLines, bytes, full}
nlohmann::ordered_json jsonl_edit_status_json(const LineEdits& edits);

// The command bodies; each takes the registry's lock itself.
Result<nlohmann::ordered_json> jsonl_set_line(JsonlFiles& files, const std::string& id, uint64_t row,
                                              std::string_view text);
Result<nlohmann::ordered_json> jsonl_set_cell(JsonlFiles& files, const std::string& id, uint64_t row, uint64_t column,
                                              std::string_view value);
Result<nlohmann::ordered_json> jsonl_revert_line(JsonlFiles& files, const std::string& id, uint64_t row);
Result<nlohmann::ordered_json> jsonl_discard_edits(JsonlFiles& files, const std::string& id);
// True when the line is now marked deleted.
Result<bool> jsonl_toggle_delete_line(JsonlFiles& files, const std::string& id, uint64_t line);
Result<std::vector<uint64_t>> jsonl_deleted_lines(JsonlFiles& files, const std::string& id);
Result<nlohmann::ordered_json> jsonl_edit_status(JsonlFiles& files, const std::string& id);
// [{line, columns}] ascending by line: the columns whose shown value differs
// between the file's line and its edited text.
Result<nlohmann::ordered_json> jsonl_edited_lines(JsonlFiles& files, const std::string& id);

}  // namespace fw::jsonl
