/*
 * Turns a Parquet footer into the model the viewer works on, keeps open files in a registry and
 * describes them as JSON. Opening a local file reads the footer, builds the row group offsets and
 * grid columns, then completes the model by walking the schema for its leaves and adding up
 * compressed sizes. The same schema walk later produces the tree in the file's description. Copies
 * of a Handle share their edit, filter and cancel state through shared pointers, and edits and
 * filters are read as immutable snapshots taken under a short lock.
 */
#include "parquet_viewer/parquet_service.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_map>

#include "app/regular_file.hpp"
#include "app/temp_siblings.hpp"
#include "base/os_error.hpp"
#include "base/unique_stamp.hpp"
#include "parquet/byte_source.hpp"
#include "parquet_viewer/remote_source.hpp"

namespace fw::parquet {

namespace col = fw::columnar;
using K = LogicalType::Kind;

// Copies of the handle share these slots and flags, so a cancel set through one copy is seen by
// work running on another. Export, filter and save have a flag each, so stopping one leaves the
// others running.
Handle Handle::open(std::shared_ptr<const ParquetFile> file) {
  Handle h;
  h.file = std::move(file);
  h.filter = std::make_shared<SnapshotSlot<FilterResult>>();
  h.filter_cancel = std::make_shared<std::atomic<bool>>(false);
  h.export_cancel = std::make_shared<std::atomic<bool>>(false);
  h.edits = std::make_shared<SnapshotSlot<EditState>>();
  // Edits start as an empty state, while the filter slot starts with no value, which means no
  // filter result yet.
  h.edits->value = std::make_shared<const EditState>();
  h.save_cancel = std::make_shared<std::atomic<bool>>(false);
  return h;
}

// ---- registry -------------------------------------------------------------------------

Result<Handle> parquet_handle(ParquetHandles& handles, const std::string& id) {
  auto h = handles.find(id);
  if (!h) return fail("No open Parquet file with id '" + id + "'");
  // The caller gets a copy, whose shared parts stay alive even if the id is removed meanwhile.
  return *h;
}

// An entry already under this id is replaced; work that holds a copy of the old handle keeps its
// file.
void parquet_insert_handle(ParquetHandles& handles, const std::string& id, Handle handle) {
  std::lock_guard lock(handles.mutex);
  handles.items[id] = std::make_shared<Handle>(std::move(handle));
}

std::optional<Handle> parquet_remove_handle(ParquetHandles& handles, const std::string& id) {
  std::shared_ptr<Handle> removed;
  {
    std::lock_guard lock(handles.mutex);
    auto it = handles.items.find(id);
    if (it == handles.items.end()) return std::nullopt;
    // Only the pointer is moved out under the lock. Copying the handle, and freeing it if this was
    // the last reference, happens after the lock is released.
    removed = std::move(it->second);
    handles.items.erase(it);
  }
  return *removed;
}

// The lock covers just the pointer copy. The state behind it is const, so the caller reads it
// without a lock, and later edits appear only in a new snapshot. A missing state becomes an empty
// one, so the result is never null.
std::shared_ptr<const EditState> parquet_edit_snapshot(const Handle& handle) {
  std::lock_guard lock(handle.edits->mutex);
  return handle.edits->value ? handle.edits->value : std::make_shared<const EditState>();
}

// Unlike the edit snapshot, this one may be null and has to be tested.
std::shared_ptr<const FilterResult> parquet_filter_snapshot(const Handle& handle) {
  std::lock_guard lock(handle.filter->mutex);
  return handle.filter->value;
}

EditCounts parquet_edit_counts(const Handle& handle) {
  // All counts come from one snapshot, so they agree with each other while edits go on.
  auto state = parquet_edit_snapshot(handle);
  EditCounts c;
  c.cells = state->staged.size();
  std::set<uint64_t> rows;
  // Several cells of a row count once: cells in rows 3, 3 and 8 are three cells in two rows.
  for (const auto& [key, _] : state->staged) rows.insert(key.first);
  c.rows = rows.size();
  c.deleted = state->deleted.size();
  c.bytes = state->staged_bytes;
  c.read_only = handle.file->kind == SourceKind::Remote;
  return c;
}

// `n` numbers the top-level Arrow fields, not the leaves, so a nested column has one number here.
Result<col::FieldPtr> parquet_column_info(const ParquetFile& file, uint64_t n) {
  if (n >= file.arrow_schema->fields.size()) return fail("This file has no column " + std::to_string(n) + ".");
  return file.arrow_schema->fields[static_cast<size_t>(n)];
}

// ---- model --------------------------------------------------------------------------------

Error not_readable(Error footer_error) {
  // Passed on as it is: wrapping keeps only the message, and the caller would lose the kind.
  if (footer_error.kind == ErrorKind::PastLimit) return footer_error;
  return fail("Not a readable Parquet file: " + footer_error.message);
}

Result<std::shared_ptr<ParquetFile>> parquet_open_local(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail("Cannot stat '" + path + "': " + errno_text());
  FW_TRY_STATUS(require_regular_file(path));
  remove_stale_temp_siblings(path);
  FW_TRY(auto source, LocalFileSource::open(path));
  auto meta = read_metadata(*source);
  if (!meta) return not_readable(meta.take_error());
  auto file = build_parquet_file_model(SourceKind::Local, path, source->size(), *meta, (*meta)->schema->arrow_schema());
  // Taken from the open descriptor, so it describes the file the footer was read from even if the
  // path has been replaced since. parquet_save_run compares against it before reading rows.
  if (struct stat opened{}; ::fstat(source->fd(), &opened) == 0) file->seen = FileSeen::of(opened);
  complete_parquet_file_model(*file);
  return file;
}

std::shared_ptr<ParquetFile> build_parquet_file_model(SourceKind kind, std::string label, uint64_t file_size,
                                                      MetadataPtr metadata, col::SchemaPtr schema) {
  auto f = std::make_shared<ParquetFile>();
  f->kind = kind;
  f->label = std::move(label);
  f->file_size = file_size;
  uint64_t s = 0;
  for (const auto& g : metadata->file.row_groups) {
    // Groups of 100, 0 and 50 rows give [0, 100, 100, 150]: one entry more than there are groups,
    // the last being the total. Negative counts add nothing, which keeps the list ascending for
    // the search in row_group_of.
    f->row_group_starts.push_back(s);
    if (g.num_rows > 0) s += static_cast<uint64_t>(g.num_rows);
  }
  f->row_group_starts.push_back(s);
  // One grid column per top-level field, however many leaves lie below it. The sizes are filled in
  // by complete_parquet_file_model.
  for (size_t i = 0; i < schema->fields.size(); ++i) {
    const auto& field = schema->fields[i];
    GridColumn c;
    c.index = static_cast<int>(i);
    c.name = field->name;
    c.data_type = field->type->to_string();
    c.family = col::arrow_type_family(*field->type);
    c.nullable = field->nullable;
    f->grid_columns.push_back(std::move(c));
  }
  // Moved only now, since the loops above still read both.
  f->metadata = std::move(metadata);
  f->arrow_schema = std::move(schema);
  f->byte_cache = std::make_shared<ByteCache>();
  return f;
}

// Needs the metadata and grid columns set by build_parquet_file_model. The leaf list is cleared
// first, so a second run does not double it.
void complete_parquet_file_model(ParquetFile& file) {
  const SchemaDescriptor& schema = *file.metadata->schema;
  int counter = 0;
  file.columns.clear();
  // Called for the leaf list alone; the JSON tree it returns is dropped.
  build_schema_node(schema, 0, "", 0, counter, file.columns);
  // At least 1, so the division below also holds for an empty file or a negative count.
  uint64_t rows = std::max<int64_t>(file.metadata->file.num_rows, 1);
  const auto& leaves = schema.leaves();
  // The compressed bytes of each top-level name, over the leaves below it,
  // summed once for all grid columns.
  std::unordered_map<std::string_view, uint64_t> bytes_of_name;
  for (size_t leaf = 0; leaf < leaves.size(); ++leaf) {
    const auto& path = schema.nodes()[static_cast<size_t>(leaves[leaf].node)].path;
    if (path.empty()) continue;
    // The keys are views into the schema's own path strings, which outlive this map. Leaves
    // address.city with 300 bytes and address.zip with 100 add up to 400 under "address".
    uint64_t& size = bytes_of_name[path[0]];
    for (const auto& rg : file.metadata->file.row_groups) {
      if (leaf >= rg.columns.size()) continue;
      int64_t c = rg.columns[leaf].meta_data->total_compressed_size;
      if (c > 0) size += static_cast<uint64_t>(c);
    }
  }
  for (auto& g : file.grid_columns) {
    // Matched by name; a field whose name no leaf path starts with gets 0.
    auto found = bytes_of_name.find(g.name);
    const uint64_t size = found == bytes_of_name.end() ? 0 : found->second;
    g.compressed_size = size;
    // Whole bytes, rounded down: 400 bytes over 1000 rows give 0.
    g.bytes_per_row = size / rows;
  }
}

namespace {

const char* repetition_text(Repetition r) {
  switch (r) {
    case Repetition::REQUIRED:
      return "REQUIRED";
    case Repetition::OPTIONAL:
      return "OPTIONAL";
    case Repetition::REPEATED:
      return "REPEATED";
  }
  // Reached only by a value outside the enum, which a cast can produce.
  return "REQUIRED";
}

const char* unit_text(TimeUnitKind u) {
  switch (u) {
    case TimeUnitKind::MILLIS:
      return "MILLIS";
    case TimeUnitKind::MICROS:
      return "MICROS";
    case TimeUnitKind::NANOS:
      return "NANOS";
  }
  return "MILLIS";
}

// The annotation of an element: its logical type, or the one its legacy
// converted type stands for.
std::optional<LogicalType> annotation_of(const SchemaElement& e) {
  // The logical type wins when both annotations are present; one of kind None counts as absent.
  if (e.logical_type && e.logical_type->kind != K::None) return e.logical_type;
  if (!e.converted_type) return std::nullopt;
  LogicalType lt;
  auto integer = [&](int bits, bool is_signed) {
    lt.kind = K::INTEGER;
    lt.bit_width = static_cast<int8_t>(bits);
    lt.is_signed = is_signed;
  };
  switch (*e.converted_type) {
    case ConvertedType::UTF8:
      lt.kind = K::STRING;
      break;
    // The legacy MAP_KEY_VALUE is read as another spelling of MAP.
    case ConvertedType::MAP:
    case ConvertedType::MAP_KEY_VALUE:
      lt.kind = K::MAP;
      break;
    case ConvertedType::LIST:
      lt.kind = K::LIST;
      break;
    case ConvertedType::ENUM:
      lt.kind = K::ENUM;
      break;
    case ConvertedType::DECIMAL:
      lt.kind = K::DECIMAL;
      // The legacy DECIMAL annotation has no parameters of its own; they stand in the schema
      // element, and an absent one counts as 0.
      lt.precision = e.precision.value_or(0);
      lt.scale = e.scale.value_or(0);
      break;
    case ConvertedType::DATE:
      lt.kind = K::DATE;
      break;
    // The legacy time and timestamp types are defined as UTC-normalized, so the flag is set
    // without a field to read it from.
    case ConvertedType::TIME_MILLIS:
    case ConvertedType::TIME_MICROS:
      lt.kind = K::TIME;
      lt.adjusted_to_utc = true;
      lt.unit = *e.converted_type == ConvertedType::TIME_MILLIS ? TimeUnitKind::MILLIS : TimeUnitKind::MICROS;
      break;
    case ConvertedType::TIMESTAMP_MILLIS:
    case ConvertedType::TIMESTAMP_MICROS:
      lt.kind = K::TIMESTAMP;
      lt.adjusted_to_utc = true;
      lt.unit = *e.converted_type == ConvertedType::TIMESTAMP_MILLIS ? TimeUnitKind::MILLIS : TimeUnitKind::MICROS;
      break;
    case ConvertedType::UINT_8:
      integer(8, false);
      break;
    case ConvertedType::UINT_16:
      integer(16, false);
      break;
    case ConvertedType::UINT_32:
      integer(32, false);
      break;
    case ConvertedType::UINT_64:
      integer(64, false);
      break;
    case ConvertedType::INT_8:
      integer(8, true);
      break;
    case ConvertedType::INT_16:
      integer(16, true);
      break;
    case ConvertedType::INT_32:
      integer(32, true);
      break;
    case ConvertedType::INT_64:
      integer(64, true);
      break;
    case ConvertedType::JSON:
      lt.kind = K::JSON;
      break;
    case ConvertedType::BSON:
      lt.kind = K::BSON;
      break;
    case ConvertedType::INTERVAL:
      // INTERVAL gets no kind of its own here. The id -1 marks it, and parquet_logical_type_name
      // turns that back into "INTERVAL".
      lt.kind = K::Other, lt.other_id = -1;
      break;
  }
  return lt;
}

// The annotation decides before the physical type: a plain INT32 is "integer", but one marked DATE
// is "temporal", and a BYTE_ARRAY is "binary" until UTF8 makes it "string".
std::string leaf_family(const SchemaElement& e) {
  if (auto lt = annotation_of(e)) {
    switch (lt->kind) {
      case K::STRING:
      case K::ENUM:
      case K::JSON:
      case K::UUID:
        return "string";
      case K::MAP:
      case K::LIST:
        return "nested";
      case K::DECIMAL:
        return "decimal";
      case K::DATE:
      case K::TIME:
      case K::TIMESTAMP:
        return "temporal";
      case K::INTEGER:
        return "integer";
      case K::FLOAT16:
        return "float";
      default:
        return "binary";
    }
  }
  // Reads the physical type without testing for it. Only leaves have one, so this must not be
  // called for a group.
  switch (*e.type) {
    case PhysicalType::BOOLEAN:
      return "boolean";
    case PhysicalType::INT32:
    case PhysicalType::INT64:
      return "integer";
    // INT96 carries no annotation in practice, but its established use is for timestamps.
    case PhysicalType::INT96:
      return "temporal";
    case PhysicalType::FLOAT:
    case PhysicalType::DOUBLE:
      return "float";
    default:
      return "binary";
  }
}

}  // namespace

// Gives texts such as "DECIMAL(10,2)", "TIMESTAMP(MICROS, UTC)" or "UINT(8)", and nothing for an
// element without an annotation. Legacy converted types give the same texts as their logical
// counterparts.
std::optional<std::string> parquet_logical_type_name(const SchemaElement& e) {
  auto lt = annotation_of(e);
  if (!lt) return std::nullopt;
  switch (lt->kind) {
    case K::None:
      return std::nullopt;
    case K::STRING:
      return "STRING";
    case K::ENUM:
      return "ENUM";
    case K::DECIMAL:
      return "DECIMAL(" + std::to_string(lt->precision) + "," + std::to_string(lt->scale) + ")";
    case K::DATE:
      return "DATE";
    case K::TIME:
      return std::string("TIME(") + unit_text(lt->unit) + (lt->adjusted_to_utc ? ", UTC" : "") + ")";
    case K::TIMESTAMP:
      return std::string("TIMESTAMP(") + unit_text(lt->unit) + (lt->adjusted_to_utc ? ", UTC" : "") + ")";
    case K::INTEGER:
      return std::string(lt->is_signed ? "" : "U") + "INT(" + std::to_string(lt->bit_width) + ")";
    case K::JSON:
      return "JSON";
    case K::BSON:
      return "BSON";
    case K::UUID:
      return "UUID";
    case K::FLOAT16:
      return "FLOAT16";
    case K::MAP:
      return "Map";
    case K::LIST:
      return "List";
    case K::UNKNOWN:
      return "Unknown";
    case K::VARIANT:
      return "VARIANT(" + std::to_string(lt->variant_version) + ")";
    case K::GEOMETRY:
      return "GEOMETRY(" + lt->crs + ")";
    case K::GEOGRAPHY:
      return "GEOGRAPHY(" + lt->crs + (lt->algorithm.empty() ? "" : ", " + lt->algorithm) + ")";
    case K::Other:
      // -1 is the marker set by annotation_of; other ids are shown as numbers so that an
      // unfamiliar type still has a name.
      if (lt->other_id == -1) return "INTERVAL";
      return "UNKNOWN_LOGICAL_TYPE(" + std::to_string(lt->other_id) + ")";
  }
  return std::nullopt;
}

OrderedJson parquet_column_json(const ParquetColumn& c) {
  OrderedJson j = OrderedJson::object();
  j["leafIndex"] = c.leaf_index;
  j["name"] = c.name;
  j["physicalType"] = c.physical_type;
  // An absent type is written as null, so the key is there for every column.
  j["logicalType"] = c.logical_type ? OrderedJson(*c.logical_type) : OrderedJson(nullptr);
  j["repetition"] = c.repetition;
  j["maxDefLevel"] = c.max_def_level;
  j["maxRepLevel"] = c.max_rep_level;
  j["family"] = c.family;
  return j;
}

// Walks the tree depth first and numbers the leaves as it meets them, which is the order of the
// column chunks in each row group. The counter and the list are shared by the whole recursion:
// start with 0 and an empty list, and a leaf's index equals its position in `columns`.
OrderedJson build_schema_node(const SchemaDescriptor& schema, int node, const std::string& parent_path, int depth,
                              int& leaf_counter, std::vector<ParquetColumn>& columns) {
  const SchemaNode& n = schema.nodes()[static_cast<size_t>(node)];
  const SchemaElement& e = *n.element;
  // The root has an empty path and its name appears in no other: below it come "address" and then
  // "address.city".
  std::string path = depth == 0 ? "" : parent_path.empty() ? e.name : parent_path + "." + e.name;
  OrderedJson j = OrderedJson::object();
  j["name"] = e.name;
  j["path"] = path;
  auto logical = parquet_logical_type_name(e);
  // The tree shows a missing repetition as null, while the leaf record below falls back to
  // "REQUIRED".
  OrderedJson repetition = e.repetition_type ? OrderedJson(repetition_text(*e.repetition_type)) : OrderedJson(nullptr);
  if (n.is_leaf()) {
    ParquetColumn c;
    c.leaf_index = leaf_counter++;
    c.name = path;
    c.physical_type = physical_type_name(*e.type);
    c.logical_type = logical;
    c.repetition = e.repetition_type ? repetition_text(*e.repetition_type) : "REQUIRED";
    c.max_def_level = n.def_level;
    c.max_rep_level = n.rep_level;
    c.family = leaf_family(e);
    j["leafIndex"] = c.leaf_index;
    j["physicalType"] = c.physical_type;
    j["logicalType"] = logical ? OrderedJson(*logical) : OrderedJson(nullptr);
    j["repetition"] = repetition;
    j["maxDefLevel"] = c.max_def_level;
    j["maxRepLevel"] = c.max_rep_level;
    j["family"] = c.family;
    // Leaves get an empty list so that every node has the same keys.
    j["children"] = OrderedJson::array();
    columns.push_back(std::move(c));
    return j;
  }
  // Groups fill the leaf keys with null, and with 0 for both levels, which are reported for leaves
  // only.
  j["leafIndex"] = nullptr;
  j["physicalType"] = nullptr;
  j["logicalType"] = logical ? OrderedJson(*logical) : OrderedJson(nullptr);
  j["repetition"] = repetition;
  j["maxDefLevel"] = 0;
  j["maxRepLevel"] = 0;
  j["family"] = "nested";
  OrderedJson children = OrderedJson::array();
  for (int c : n.children) children.push_back(build_schema_node(schema, c, path, depth + 1, leaf_counter, columns));
  j["children"] = std::move(children);
  return j;
}

std::string parquet_display_name(const ParquetFile& file) {
  std::string label = file.label;
  if (file.kind == SourceKind::Remote) {
    // Cut before the search for a slash, since a query may contain one: "data/a.parquet?v=1/2"
    // becomes "a.parquet". Local names are left alone because '?' is allowed in them.
    size_t q = label.find('?');
    if (q != std::string::npos) label.resize(q);
  }
  size_t slash = label.find_last_of("/\\");
  // A label ending in a slash is returned whole, as nothing would be left after it.
  if (slash == std::string::npos || slash + 1 == label.size()) return label;
  return label.substr(slash + 1);
}

// With starts [0, 100, 100, 150], row 99 is in group 0, and row 100 has three entries not above
// it, so it falls in group 2 and skips the empty group 1. The row must be below the total: row 150
// would give 3, one past the last group.
size_t row_group_of(const ParquetFile& file, uint64_t row) {
  const auto& s = file.row_group_starts;
  // Entries not greater than the row, minus one.
  size_t count = static_cast<size_t>(std::upper_bound(s.begin(), s.end(), row) - s.begin());
  return count == 0 ? 0 : count - 1;
}

OrderedJson parquet_file_info(const std::string& id, const ParquetFile& file, uint32_t elapsed_ms) {
  const FileMetaData& m = file.metadata->file;
  int counter = 0;
  std::vector<ParquetColumn> columns;
  // The model does not keep the tree, so it is built again here, and the leaf list comes with it.
  OrderedJson schema = build_schema_node(*file.metadata->schema, 0, "", 0, counter, columns);
  // A set, so each codec is listed once and in sorted order.
  std::set<std::string> codecs;
  bool bloom = false;
  uint64_t total = 0;
  for (const auto& g : m.row_groups) {
    int64_t group_total = 0;
    for (const auto& c : g.columns) {
      codecs.insert(codec_text(c.meta_data->codec));
      if (c.meta_data->bloom_filter_offset) bloom = true;
      group_total += c.meta_data->total_compressed_size;
    }
    // A group with a negative sum is left out instead of lowering the total.
    if (group_total > 0) total += static_cast<uint64_t>(group_total);
  }
  int64_t rows = m.num_rows;
  uint64_t avg = 0;
  uint32_t suggested = 32;
  if (rows >= 1) {
    // At least 1, because the next line divides by it.
    avg = std::max<uint64_t>(total / static_cast<uint64_t>(rows), 1);
    // Aims at about 2 MiB of compressed data per page, within 32 to 512 rows. An average of 10000
    // bytes gives 209 rows, 100 bytes would give 20971 and is held to 512, and 1000000 bytes gives
    // 2 and is raised to 32.
    uint64_t s = 2097152 / avg;
    if (s <= 32) s = 32;
    if (s > 512) s = 512;
    suggested = static_cast<uint32_t>(s);
  }
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["name"] = parquet_display_name(file);
  j["sourceLabel"] = file.label;
  j["fileSize"] = file.file_size;
  j["numRows"] = rows < 0 ? 0 : rows;
  j["numRowGroups"] = m.row_groups.size();
  // Counts leaves, so it can exceed the number of grid columns when fields are nested.
  j["numColumns"] = columns.size();
  j["createdBy"] = m.created_by ? OrderedJson(*m.created_by) : OrderedJson(nullptr);
  j["version"] = m.version;
  j["hasPageIndex"] = file.metadata->has_offset_index;
  j["hasBloomFilters"] = bloom;
  j["codecs"] = std::vector<std::string>(codecs.begin(), codecs.end());
  OrderedJson kv = OrderedJson::array();
  if (m.key_value_metadata) {
    for (const auto& e : *m.key_value_metadata) {
      OrderedJson item = OrderedJson::object();
      item["key"] = e.key;
      // A key may come without a value, which is shown as null.
      item["value"] = e.value ? OrderedJson(*e.value) : OrderedJson(nullptr);
      kv.push_back(std::move(item));
    }
  }
  j["keyValueMetadata"] = std::move(kv);
  j["schema"] = std::move(schema);
  OrderedJson cols = OrderedJson::array();
  for (const auto& c : columns) cols.push_back(parquet_column_json(c));
  j["columns"] = std::move(cols);
  OrderedJson grid = OrderedJson::array();
  for (const auto& g : file.grid_columns) {
    OrderedJson item = OrderedJson::object();
    item["index"] = g.index;
    item["name"] = g.name;
    item["dataType"] = g.data_type;
    item["family"] = g.family;
    item["nullable"] = g.nullable;
    item["compressedSize"] = g.compressed_size;
    item["bytesPerRow"] = g.bytes_per_row;
    grid.push_back(std::move(item));
  }
  j["gridColumns"] = std::move(grid);
  // Has one entry more than rowGroupRows, the last being the total row count.
  j["rowGroupStarts"] = file.row_group_starts;
  std::vector<uint64_t> group_rows;
  // Negative counts become 0 as in build_parquet_file_model, so these numbers match the gaps
  // between the starts.
  for (const auto& g : m.row_groups) group_rows.push_back(g.num_rows < 0 ? 0 : static_cast<uint64_t>(g.num_rows));
  j["rowGroupRows"] = group_rows;
  j["suggestedPageRows"] = suggested;
  j["avgRowBytes"] = avg;
  j["elapsedMs"] = elapsed_ms;
  j["footerCached"] = file.footer_cached;
  return j;
}

std::string make_parquet_id() {
  // The process id keeps ids of different running processes apart, and the stamp those made within
  // one.
  return "pq-" + std::to_string(static_cast<uint32_t>(::getpid())) + "-" + std::to_string(unique_stamp());
}

}  // namespace fw::parquet
