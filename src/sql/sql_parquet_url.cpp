/*
 * Implements the DuckDB table function parquet_url, which streams a remote Parquet file as rows
 * with a leading file_row_number column. bind opens the file or reuses a remembered one and
 * declares the columns; init works out which columns the query wants and starts a producer thread;
 * scan hands out the rows. The producer reads row groups ahead and passes their batches through a
 * bounded Channel, whose end, error and close signals tie the two sides together. File columns
 * reach DuckDB through its Arrow conversion, and those it cannot represent are turned into text.
 */
#include "sql/sql_parquet_url.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/ordered_work.hpp"
#include "app/runtime.hpp"
#include "columnar/array.hpp"
#include "columnar/c_data.hpp"
#include "columnar/display.hpp"
#include "parquet/arrow_reader.hpp"
#include "parquet_viewer/remote_open.hpp"
#include "sql/sql_sources.hpp"

namespace fw::sql {

namespace {

namespace col = columnar;

// Counts messages, not rows: with batches of at most 8192 rows, up to 16 * 8192 = 131072 rows of
// file data wait here before the producer blocks.
constexpr size_t kChannelCapacity = 16;
constexpr int64_t kProducerBatchRows = 8192;
constexpr size_t kReadAhead = 6;

// Carries the connection used for Arrow conversions to bind, init and scan. It is only borrowed:
// deleting Extra does not disconnect it.
struct Extra {
  duckdb_connection conversion = nullptr;
};

// What bind learned about the file. init copies it for the producer, so the members behind shared
// pointers are shared between both copies.
struct BindData {
  std::string url;
  parquet::MetadataPtr metadata;
  col::SchemaPtr schema;
  parquet::ByteCachePtr cache;
  uint64_t size = 0;
  // True where DuckDB has no equivalent type and the column is declared VARCHAR.
  std::vector<bool> text;  // per Arrow field
};

// A batch with the file row number of its first row, or an error.
struct Message {
  std::optional<col::RecordBatch> batch;
  uint64_t first_row = 0;
  std::string error;
};

// The bounded channel between the producer and the scan.
struct Channel {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Message> queue;
  bool producer_done = false;
  bool scan_gone = false;

  // False when the scan has gone away.
  bool send(Message m) {
    std::unique_lock lock(mutex);
    // Waiting also ends when the scan closes the channel; otherwise a producer blocked on a full
    // queue would never finish after a query stops early, for example under a LIMIT.
    cv.wait(lock, [&] { return scan_gone || queue.size() < kChannelCapacity; });
    if (scan_gone) return false;
    queue.push_back(std::move(m));
    cv.notify_all();
    return true;
  }
  // Must follow the last send on every path, since receive would otherwise wait forever on an
  // empty queue.
  void finish() {
    std::lock_guard lock(mutex);
    producer_done = true;
    cv.notify_all();
  }
  // None at the end.
  std::optional<Message> receive() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return !queue.empty() || producer_done; });
    // Reached with an empty queue only when the producer is done, so messages queued before finish
    // are still delivered. Later calls answer none again.
    if (queue.empty()) return std::nullopt;
    Message m = std::move(queue.front());
    queue.pop_front();
    cv.notify_all();
    return m;
  }
  // Dropping the queued batches frees their memory at once, even if the producer is still busy
  // reading a row group.
  void close() {
    std::lock_guard lock(mutex);
    scan_gone = true;
    queue.clear();
    cv.notify_all();
  }
};

// How one output column is filled: with computed row numbers, through DuckDB's Arrow conversion as
// it is, or converted to text first.
enum class EntryKind { RowNumber, Native, Text };
struct Entry {
  EntryKind kind = EntryKind::RowNumber;
  size_t field = 0;
};

// The state of one running scan. entries follows the order of the output columns, while fields is
// sorted and free of duplicates, the order in which scan looks up the columns of a batch.
struct InitData {
  std::vector<Entry> entries;
  std::vector<int> fields;  // read, ascending
  uint64_t batch_size = 1;
  duckdb_arrow_converted_schema converted = nullptr;
  std::shared_ptr<Channel> channel;
  // Guards the members that scan changes, from current down to last_chunk.
  std::mutex mutex;
  std::optional<col::RecordBatch> current;
  // File row number of the first row of current; position counts the rows of that batch already
  // handed out.
  uint64_t first_row = 0;
  int64_t position = 0;
  // Kept after scan returns, because the output vectors refer to this chunk's vectors.
  duckdb_data_chunk last_chunk = nullptr;

  ~InitData() {
    // Wakes a producer waiting in send and makes it stop. It holds its own reference to the
    // channel, so the channel may outlive this object.
    if (channel) channel->close();
    if (last_chunk) duckdb_destroy_data_chunk(&last_chunk);
    if (converted) duckdb_destroy_arrow_converted_schema(&converted);
  }
};

// Takes ownership of the error data and destroys it in either case. An empty text means success,
// which is what the callers test.
std::string take_error(duckdb_error_data error) {
  std::string text;
  if (error && duckdb_error_data_has_error(error)) text = duckdb_error_data_message(error);
  if (error) duckdb_destroy_error_data(&error);
  return text;
}

// The DuckDB type of an Arrow field, or none when DuckDB has no equivalent.
duckdb_logical_type duckdb_type_of(duckdb_connection conversion, const col::FieldPtr& field) {
  col::Schema one;
  one.fields = {field};
  ArrowSchema arrow_schema;
  col::export_schema(one, &arrow_schema);
  duckdb_arrow_converted_schema converted = nullptr;
  std::string error = take_error(duckdb_schema_from_arrow(conversion, &arrow_schema, &converted));
  // By the Arrow C data convention a non-null release means the structure is still owned here; a
  // consumer that took it over sets it to null.
  if (arrow_schema.release) arrow_schema.release(&arrow_schema);
  if (!error.empty() || !converted) {
    if (converted) duckdb_destroy_arrow_converted_schema(&converted);
    return nullptr;
  }
  // The converted schema does not tell the column type directly, so a batch of zero rows is
  // converted and the type read from the resulting chunk. The caller must destroy the returned
  // type.
  col::RecordBatch empty;
  empty.schema = std::make_shared<col::Schema>(one);
  empty.num_rows = 0;
  empty.columns = {col::make_null_array(field->type, 0)};
  ArrowArray array;
  col::export_record_batch(empty, &array);
  duckdb_data_chunk chunk = nullptr;
  error = take_error(duckdb_data_chunk_from_arrow(conversion, &array, converted, &chunk));
  duckdb_destroy_arrow_converted_schema(&converted);
  if (!error.empty() || !chunk) {
    if (chunk) duckdb_destroy_data_chunk(&chunk);
    return nullptr;
  }
  duckdb_logical_type type = duckdb_vector_get_column_type(duckdb_data_chunk_get_vector(chunk, 0));
  duckdb_destroy_data_chunk(&chunk);
  return type;
}

// Column 0 is the row number, so field i of the file becomes DuckDB column i + 1; init relies on
// this shift.
void bind(duckdb_bind_info info) {
  auto* extra = static_cast<Extra*>(duckdb_bind_get_extra_info(info));
  duckdb_value value = duckdb_bind_get_parameter(info, 0);
  std::string url;
  if (value && !duckdb_is_null_value(value)) {
    char* text = duckdb_get_varchar(value);
    if (text) {
      url = text;
      duckdb_free(text);
    }
  }
  if (value) duckdb_destroy_value(&value);
  if (!is_http_url(url)) {
    duckdb_bind_set_error(info, "parquet_url reads http(s) URLs. Local files: read_parquet('/path').");
    return;
  }
  auto data = std::make_unique<BindData>();
  // A remembered file supplies its metadata, schema and byte cache, so it is not opened again. A
  // newly opened one is remembered below for later queries.
  if (auto entry = parquet::find_remote_parquet(url)) {
    data->url = entry->url;
    data->metadata = entry->metadata;
    data->schema = entry->schema;
    data->cache = entry->cache;
    data->size = entry->size;
  } else {
    auto file = parquet::parquet_remote_open(url);
    if (!file) {
      duckdb_bind_set_error(info, file.message().c_str());
      return;
    }
    const auto& f = **file;
    data->url = url;
    data->metadata = f.metadata;
    data->schema = f.arrow_schema;
    data->cache = f.byte_cache;
    data->size = f.file_size;
    parquet::remember_remote_parquet({url, f.metadata, f.arrow_schema, f.byte_cache, f.file_size});
  }
  duckdb_logical_type bigint = duckdb_create_logical_type(DUCKDB_TYPE_BIGINT);
  duckdb_bind_add_result_column(info, "file_row_number", bigint);
  duckdb_destroy_logical_type(&bigint);
  for (const auto& field : data->schema->fields) {
    duckdb_logical_type type = duckdb_type_of(extra->conversion, field);
    data->text.push_back(type == nullptr);
    if (!type) type = duckdb_create_logical_type(DUCKDB_TYPE_VARCHAR);
    duckdb_bind_add_result_column(info, field->name.c_str(), type);
    duckdb_destroy_logical_type(&type);
  }
  duckdb_bind_set_bind_data(info, data.release(), [](void* p) { delete static_cast<BindData*>(p); });
}

// The batches of one row group, or the text of its failure.
struct GroupResult {
  std::vector<col::RecordBatch> batches;
  std::string error;
};

// Runs once per row group, possibly several at a time, so each call builds its own source and
// reader. What they share are the metadata and the byte cache.
GroupResult read_row_group(const BindData& data, const std::vector<int>& fields, size_t g) {
  GroupResult out;
  auto source = parquet::remote_source_new(data.url, data.size, data.cache);
  if (!source) {
    out.error = source.message();
    return out;
  }
  parquet::ReadOptions opts;
  opts.row_groups = {static_cast<int>(g)};
  opts.columns = fields;
  opts.batch_size = kProducerBatchRows;
  auto reader = parquet::BatchReader::make(*source, data.metadata, std::move(opts));
  if (!reader) {
    out.error = "Row group " + std::to_string(g) + ": " + reader.message();
    return out;
  }
  for (;;) {
    auto batch = (*reader)->next();
    if (!batch) {
      // Batches read before the failure are dropped, so a row group is delivered whole or not at
      // all.
      out.batches.clear();
      out.error = "Cannot read row group " + std::to_string(g) + ": " + batch.message();
      return out;
    }
    // A successful but empty answer marks the end of the row group.
    if (!*batch) return out;
    out.batches.push_back(std::move(**batch));
  }
}

// Reads the row groups, up to kReadAhead at once, and sends their batches in
// row-group order, so that at most kReadAhead row groups are held besides
// the channel. Stops after an error or once the scan is gone.
void produce(const BindData& data, const std::vector<int>& fields, const std::shared_ptr<Channel>& channel) {
  const auto& groups = data.metadata->file.row_groups;
  std::vector<uint64_t> first_rows(groups.size());
  uint64_t first = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    // Running sum of the row counts, known before any group is read: groups of 100, 50 and 70 rows
    // start at 0, 100 and 150. A negative count adds nothing.
    first_rows[g] = first;
    first += groups[g].num_rows > 0 ? static_cast<uint64_t>(groups[g].num_rows) : 0;
  }
  if (fields.empty()) {
    // Only row numbers: no byte of the data is read.
    for (size_t g = 0; g < groups.size(); ++g) {
      col::RecordBatch b;
      b.schema = std::make_shared<col::Schema>();
      b.num_rows = groups[g].num_rows > 0 ? groups[g].num_rows : 0;
      // One batch without columns stands for the whole row group; scan later cuts it into
      // vector-sized pieces.
      if (!channel->send({std::move(b), first_rows[g], {}})) return;
    }
    return;
  }
  ordered_read_ahead<GroupResult>(
      groups.size(), kReadAhead, [&](size_t g) { return read_row_group(data, fields, g); },
      [&](size_t g, GroupResult& result) {
        // The error is sent as a message in its place in the order, so rows of earlier groups
        // reach the scan before it. Returning false ends the read-ahead.
        if (!result.error.empty()) {
          channel->send({std::nullopt, 0, std::move(result.error)});
          return false;
        }
        uint64_t at = first_rows[g];
        for (auto& batch : result.batches) {
          // Taken before the batch is moved into the message, since the moved-from batch is no
          // longer used.
          const uint64_t n = static_cast<uint64_t>(batch.num_rows);
          if (!channel->send({std::move(batch), at, {}})) return false;
          at += n;
        }
        return true;
      });
}

void init(duckdb_init_info info) {
  auto* extra = static_cast<Extra*>(duckdb_init_get_extra_info(info));
  auto* data = static_cast<BindData*>(duckdb_init_get_bind_data(info));
  auto state = std::make_unique<InitData>();
  const size_t nfields = data->schema->fields.size();
  const idx_t count = duckdb_init_get_column_count(info);
  auto schema = std::make_shared<col::Schema>();
  // With projection pushdown DuckDB names just the columns it needs, in its own order. Any index
  // outside 1 to nfields keeps the default kind, RowNumber.
  for (idx_t i = 0; i < count; ++i) {
    const idx_t c = duckdb_init_get_column_index(info, i);
    Entry e;
    if (c >= 1 && c <= nfields) {
      e.field = static_cast<size_t>(c - 1);
      e.kind = data->text[e.field] ? EntryKind::Text : EntryKind::Native;
      state->fields.push_back(static_cast<int>(e.field));
      const auto& f = data->schema->fields[e.field];
      // This schema follows the output order, unlike state->fields, and must match the columns
      // scan assembles, including the switch to utf8 for text.
      schema->fields.push_back(e.kind == EntryKind::Text ? col::field(f->name, col::utf8()) : f);
    }
    state->entries.push_back(e);
  }
  // Sorted for the binary search in scan, and made unique so that a column asked for twice is read
  // once.
  std::sort(state->fields.begin(), state->fields.end());
  state->fields.erase(std::unique(state->fields.begin(), state->fields.end()), state->fields.end());
  state->batch_size = std::max<uint64_t>(duckdb_vector_size(), 1);
  // The file's columns go through DuckDB's Arrow conversion; row numbers are
  // written straight into the output.
  if (!schema->fields.empty()) {
    ArrowSchema arrow_schema;
    col::export_schema(*schema, &arrow_schema);
    std::string error = take_error(duckdb_schema_from_arrow(extra->conversion, &arrow_schema, &state->converted));
    if (arrow_schema.release) arrow_schema.release(&arrow_schema);
    if (!error.empty()) {
      duckdb_init_set_error(info, error.c_str());
      return;
    }
  }
  state->channel = std::make_shared<Channel>();
  // The producer keeps what it reads alive by itself; it ends after the last
  // row group, after an error, or at its next send once the scan is gone.
  auto shared = std::make_shared<BindData>(*data);
  // Captures by value: the thread may outlive the scan, and state->fields is still needed by scan,
  // so it is copied, not moved.
  auto producer = [shared, fields = state->fields, channel = state->channel] {
    produce(*shared, fields, channel);
    channel->finish();
  };
  // Reading starts here, before the first call of scan. If no thread can be started, state is
  // destroyed on return and nothing was handed to DuckDB.
  if (!runtime::spawn(producer)) {
    duckdb_init_set_error(info, runtime::thread_refused_text().c_str());
    return;
  }
  duckdb_init_set_init_data(info, state.release(), [](void* p) { delete static_cast<InitData*>(p); });
}

// Renders each value as display text and keeps nulls as nulls, so IS NULL still works on such a
// column.
Result<col::ArrayPtr> text_column(const col::ArrayPtr& array) {
  col::ArrayBuilder b(col::utf8());
  for (int64_t i = 0; i < array->length; ++i) {
    auto text = col::value_text(array, i);
    if (text)
      b.append_string(*text);
    else
      b.append_null();
  }
  return b.finish();
}

void scan(duckdb_function_info info, duckdb_data_chunk output) {
  auto* extra = static_cast<Extra*>(duckdb_function_get_extra_info(info));
  auto* state = static_cast<InitData*>(duckdb_function_get_init_data(info));
  // Held for the whole call, so concurrent calls take turns and batch and position always change
  // together.
  std::lock_guard lock(state->mutex);
  // A loop, not a single check, because a batch may have zero rows and must then be skipped: an
  // output of size 0 would tell DuckDB that the scan has ended.
  while (!state->current || state->position >= state->current->num_rows) {
    auto m = state->channel->receive();
    if (!m) {
      duckdb_data_chunk_set_size(output, 0);
      return;
    }
    if (!m->batch) {
      duckdb_function_set_error(info, m->error.c_str());
      return;
    }
    state->current = std::move(m->batch);
    state->first_row = m->first_row;
    state->position = 0;
  }
  const col::RecordBatch& batch = *state->current;
  // With a vector size of 2048, a batch of 5000 rows goes out in three calls as 2048, 2048 and 904
  // rows.
  const int64_t n = std::min<int64_t>(static_cast<int64_t>(state->batch_size), batch.num_rows - state->position);
  col::RecordBatch out;
  auto out_schema = std::make_shared<col::Schema>();
  out.num_rows = n;
  for (const Entry& e : state->entries) {
    if (e.kind == EntryKind::RowNumber) continue;
    // Maps a field of the file to its place in the batch, which holds only the fields read: with
    // fields {2, 5}, field 5 is column 1.
    auto at = std::lower_bound(state->fields.begin(), state->fields.end(), static_cast<int>(e.field));
    const size_t k = static_cast<size_t>(at - state->fields.begin());
    if (k >= batch.columns.size()) {
      auto* data = static_cast<BindData*>(duckdb_function_get_bind_data(info));
      duckdb_function_set_error(info, ("column " + data->schema->fields[e.field]->name + " was not read").c_str());
      return;
    }
    // Cut before the text conversion, so that only the rows of this call are rendered.
    col::ArrayPtr column = col::slice(batch.columns[k], state->position, n);
    if (e.kind == EntryKind::Text) {
      auto text = text_column(column);
      if (!text) {
        duckdb_function_set_error(info, text.message().c_str());
        return;
      }
      column = *text;
      out_schema->fields.push_back(col::field(batch.schema->fields[k]->name, col::utf8()));
    } else {
      out_schema->fields.push_back(batch.schema->fields[k]);
    }
    out.columns.push_back(std::move(column));
  }
  out.schema = std::move(out_schema);
  // Null when the query wants only row numbers; then there is nothing to convert.
  if (state->converted) {
    ArrowArray array;
    col::export_record_batch(out, &array);
    // The previous call's chunk is released only now, when DuckDB has asked for more rows and is
    // done with the last output.
    if (state->last_chunk) duckdb_destroy_data_chunk(&state->last_chunk);
    std::string error =
        take_error(duckdb_data_chunk_from_arrow(extra->conversion, &array, state->converted, &state->last_chunk));
    if (!error.empty() || !state->last_chunk) {
      duckdb_function_set_error(info, error.empty() ? "Cannot convert a batch of rows." : error.c_str());
      return;
    }
  }
  // Counts the file columns alone, since the converted chunk has no row number column. For the
  // entries row number, A, B, output columns 1 and 2 take converted columns 0 and 1.
  idx_t converted = 0;
  for (idx_t i = 0; i < state->entries.size(); ++i) {
    duckdb_vector vector = duckdb_data_chunk_get_vector(output, i);
    if (state->entries[i].kind == EntryKind::RowNumber) {
      auto* numbers = static_cast<int64_t*>(duckdb_vector_get_data(vector));
      // A batch starting at file row 100 with 2048 rows already handed out continues at 2148. The
      // numbers start at 0 and follow the file, whatever order DuckDB asks for columns in.
      const int64_t first = static_cast<int64_t>(state->first_row) + state->position;
      for (int64_t k = 0; k < n; ++k) numbers[k] = first + k;
      continue;
    }
    duckdb_vector_reference_vector(vector, duckdb_data_chunk_get_vector(state->last_chunk, converted++));
  }
  duckdb_data_chunk_set_size(output, static_cast<idx_t>(n));
  state->position += n;
}

}  // namespace

// The conversion connection must stay open as long as the function can be used, because bind, init
// and scan all reach it through Extra.
Status register_parquet_url(duckdb_connection connection, duckdb_connection conversion) {
  duckdb_table_function f = duckdb_create_table_function();
  duckdb_table_function_set_name(f, "parquet_url");
  duckdb_logical_type varchar = duckdb_create_logical_type(DUCKDB_TYPE_VARCHAR);
  duckdb_table_function_add_parameter(f, varchar);
  duckdb_destroy_logical_type(&varchar);
  auto* extra = new Extra{conversion};
  // Hands Extra to DuckDB, which frees it through the given callback, so it must not be deleted
  // here even if registering fails.
  duckdb_table_function_set_extra_info(f, extra, [](void* p) { delete static_cast<Extra*>(p); });
  duckdb_table_function_set_bind(f, bind);
  duckdb_table_function_set_init(f, init);
  duckdb_table_function_set_function(f, scan);
  // Lets init see just the columns a query uses; without it every column of the file would be
  // requested and downloaded.
  duckdb_table_function_supports_projection_pushdown(f, true);
  const bool ok = duckdb_register_table_function(connection, f) == DuckDBSuccess;
  duckdb_destroy_table_function(&f);
  if (!ok) return fail("Cannot register parquet_url.");
  return {};
}

}  // namespace fw::sql
