#pragma once
// The registry of open Parquet files and the open-file model: opening a
// local file, describing its schema, leaf and grid columns, and the file
// information `parquet_open` answers.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/result.hpp"
#include "parquet_viewer/parquet_model.hpp"
#include "parquet_viewer/parquet_state.hpp"

namespace fw::parquet {

using OrderedJson = nlohmann::ordered_json;

// Registry access. The lock is held only to copy, insert or remove.
Result<Handle> parquet_handle(ParquetHandles& handles, const std::string& id);
void parquet_insert_handle(ParquetHandles& handles, const std::string& id, Handle handle);
// Removes and answers the handle of `id`, if any.
std::optional<Handle> parquet_remove_handle(ParquetHandles& handles, const std::string& id);

std::shared_ptr<const EditState> parquet_edit_snapshot(const Handle& handle);
std::shared_ptr<const FilterResult> parquet_filter_snapshot(const Handle& handle);

struct EditCounts {
  uint64_t cells = 0, rows = 0, deleted = 0, bytes = 0;
  bool read_only = false;
};
EditCounts parquet_edit_counts(const Handle& handle);

// The Arrow field of grid column n, or "This file has no column {n}.".
Result<columnar::FieldPtr> parquet_column_info(const ParquetFile& file, uint64_t n);

// Opens a local file: "Cannot stat '{}': {}", "Cannot open '{}': {}",
// "Not a readable Parquet file: {}". Blocking.
Result<std::shared_ptr<ParquetFile>> parquet_open_local(const std::string& path);
// The open's answer for a footer that did not read: "Not a readable Parquet
// file: {}", or the sentence of a file past the reader's limits as it is.
Error not_readable(Error footer_error);

// The model without columns and sizes; complete_parquet_file_model fills them.
std::shared_ptr<ParquetFile> build_parquet_file_model(SourceKind kind, std::string label, uint64_t file_size,
                                                      MetadataPtr metadata, columnar::SchemaPtr schema);
void complete_parquet_file_model(ParquetFile& file);

// The schema tree from `node` down as the file information's JSON, adding
// the leaves met to `columns`.
OrderedJson build_schema_node(const SchemaDescriptor& schema, int node, const std::string& parent_path, int depth,
                              int& leaf_counter, std::vector<ParquetColumn>& columns);

std::optional<std::string> parquet_logical_type_name(const SchemaElement& element);
std::string parquet_display_name(const ParquetFile& file);
// The row group holding `row`; the number of row groups when it lies past the end.
size_t row_group_of(const ParquetFile& file, uint64_t row);

OrderedJson parquet_file_info(const std::string& id, const ParquetFile& file, uint32_t elapsed_ms);
OrderedJson parquet_column_json(const ParquetColumn& c);

// "pq-{process id}-{nanoseconds since the epoch}".
std::string make_parquet_id();

}  // namespace fw::parquet
