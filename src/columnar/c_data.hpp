#pragma once
// The Arrow C Data Interface: how arrays cross to and from other Arrow
// implementations in this process (DuckDB's Arrow results and scans).
// Imports take ownership of the C structures and share their memory without
// copying; exports hand out our buffers, kept alive until the consumer
// calls release.
#include <cstdint>

#include "app/result.hpp"
#include "columnar/array.hpp"

#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

struct ArrowSchema {
  const char* format;
  const char* name;
  const char* metadata;
  int64_t flags;
  int64_t n_children;
  struct ArrowSchema** children;
  struct ArrowSchema* dictionary;
  void (*release)(struct ArrowSchema*);
  void* private_data;
};

struct ArrowArray {
  int64_t length;
  int64_t null_count;
  int64_t offset;
  int64_t n_buffers;
  int64_t n_children;
  const void** buffers;
  struct ArrowArray** children;
  struct ArrowArray* dictionary;
  void (*release)(struct ArrowArray*);
  void* private_data;
};

#endif  // ARROW_C_DATA_INTERFACE

namespace fw::columnar {

// Reads a schema; the structure is released (also on failure).
Result<FieldPtr> import_field(ArrowSchema* schema);
// Reads a struct-typed schema as the schema of a record batch.
Result<SchemaPtr> import_schema(ArrowSchema* schema);
// A struct array as a record batch of the schema's fields.
Result<RecordBatch> import_record_batch(ArrowArray* array, const SchemaPtr& schema);

void export_schema(const Schema& schema, ArrowSchema* out);
void export_record_batch(const RecordBatch& batch, ArrowArray* out);

}  // namespace fw::columnar
