#pragma once
// Staged edits of an open Parquet file: typed input parsed against a
// column's Arrow type into a one-row array, the copy-on-write edit state of
// a Handle, the cell and row editor records, and putting staged values into
// record batches read from the file. Nothing here touches the file on disk.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/result.hpp"
#include "columnar/array.hpp"
#include "parquet_viewer/parquet_model.hpp"
#include "parquet_viewer/parquet_service.hpp"

namespace fw::parquet {

using OrderedJson = nlohmann::ordered_json;

// ---- edit state (copy on write; readers keep the snapshot they took) ----

// Stages `value` under (row, column), replacing an earlier value of the cell.
void parquet_stage_cell(const Handle& handle, uint64_t row, uint64_t column, StagedValue value);
// Removes the staged value of the cell; answers whether there was one.
bool parquet_unstage_cell(const Handle& handle, uint64_t row, uint64_t column);
// Marks the row deleted, or unmarks it; answers whether it is now deleted.
bool parquet_toggle_deleted(const Handle& handle, uint64_t row);
void parquet_clear_edits(const Handle& handle);

// Memory a staged value is counted with: its array's buffers and its text.
uint64_t staged_value_bytes(const StagedValue& value);

// ---- values -------------------------------------------------------------

// Parses typed text for a column (none: set to null) into a staged value,
// or answers the sentence that tells the user what to enter instead.
Result<StagedValue> parse_parquet_cell(const columnar::Field& field, const std::optional<std::string>& text);

// The array itself when its type is the column's type, else the array cast
// to that type.
Result<columnar::ArrayPtr> conform_parquet_value(const columnar::ArrayPtr& value, const columnar::TypePtr& type);

// The JSON form of value i (nested values as arrays and objects, maps as
// objects keyed by the key's text, other non-numbers as their display text).
nlohmann::json arrow_value_json(const columnar::ArrayData& array, int64_t i);

// The editor record of one cell; `cell` is the file's value as a one-row
// array (none when the file has no such row).
Result<OrderedJson> parquet_cell_editor_text(const columnar::Field& field, uint64_t row, uint64_t column,
                                             const std::optional<columnar::ArrayPtr>& cell, const EditState& edits);
// The editor record of one row; `batch` holds the row as stored.
Result<OrderedJson> parquet_row_editor_json(const columnar::Schema& schema, uint64_t row,
                                            const std::optional<columnar::RecordBatch>& batch, const EditState& edits);

// The batch with the staged values of its cells in place; its rows are the
// file's rows `first_row`, `first_row` + 1, …. Deleted rows stay.
Result<columnar::RecordBatch> apply_parquet_edits(const columnar::RecordBatch& batch, uint64_t first_row,
                                                  const EditState& edits);

// Records answered to the interface.
OrderedJson edit_status_json(const EditCounts& counts);
OrderedJson edited_cell_json(uint64_t row, uint64_t column, const std::optional<std::string>& display);

}  // namespace fw::parquet
