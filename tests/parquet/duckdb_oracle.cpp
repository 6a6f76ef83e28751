/*
 * Runs SQL in a private in-memory DuckDB and hands results back as record batches. Calls share the
 * one connection the constructor opens. A query converts the result's schema first, then imports
 * chunk after chunk against it, and query_one joins the batches. DuckDB's C handles are released
 * by hand, so early exits must free what they hold.
 */
#include "duckdb_oracle.hpp"

#include <duckdb.h>

#include "columnar/c_data.hpp"
#include "columnar/compute.hpp"

namespace fw::test {

struct Duck::Impl {
  duckdb_database db = nullptr;
  duckdb_connection con = nullptr;
};

Duck::Duck() : impl_(new Impl) {
  duckdb_open(nullptr, &impl_->db);
  duckdb_connect(impl_->db, &impl_->con);
  (void)exec("SET threads=2");
}

Duck::~Duck() {
  // The connection closes before the database it belongs to, the reverse of opening.
  duckdb_disconnect(&impl_->con);
  duckdb_close(&impl_->db);
  delete impl_;
}

// Doubles each single quote inside the text, so it's becomes 'it''s'.
std::string sql_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

Status Duck::exec(const std::string& sql) {
  duckdb_result res;
  if (duckdb_query(impl_->con, sql.c_str(), &res) == DuckDBError) {
    // The message belongs to the result, so it is copied before the result is destroyed; a failed
    // query's result needs destroying too.
    std::string err = duckdb_result_error(&res);
    duckdb_destroy_result(&res);
    return fail(err);
  }
  duckdb_destroy_result(&res);
  return {};
}

Result<std::vector<columnar::RecordBatch>> Duck::query(const std::string& sql) {
  duckdb_result res;
  if (duckdb_query(impl_->con, sql.c_str(), &res) == DuckDBError) {
    std::string err = duckdb_result_error(&res);
    duckdb_destroy_result(&res);
    return fail(err);
  }
  idx_t n = duckdb_column_count(&res);
  std::vector<duckdb_logical_type> types(n);
  std::vector<const char*> names(n);
  for (idx_t i = 0; i < n; ++i) {
    types[i] = duckdb_column_logical_type(&res, i);
    names[i] = duckdb_column_name(&res, i);
  }
  duckdb_arrow_options opts = duckdb_result_get_arrow_options(&res);
  ArrowSchema schema;
  duckdb_error_data err = duckdb_to_arrow_schema(opts, types.data(), names.data(), n, &schema);
  std::vector<columnar::RecordBatch> out;
  Result<columnar::SchemaPtr> imported = fail("no schema");
  if (duckdb_error_data_has_error(err)) {
    imported = fail(duckdb_error_data_message(err));
  } else {
    imported = columnar::import_schema(&schema);
  }
  duckdb_destroy_error_data(&err);
  // The logical types are owned here, while the names belong to the result and go with it.
  for (auto& t : types) duckdb_destroy_logical_type(&t);
  if (!imported) {
    duckdb_destroy_arrow_options(&opts);
    duckdb_destroy_result(&res);
    return fail("schema: " + imported.message());
  }
  Status st;
  for (;;) {
    duckdb_data_chunk chunk = duckdb_fetch_chunk(res);
    if (!chunk) break;
    ArrowArray array;
    duckdb_error_data e = duckdb_data_chunk_to_arrow(opts, chunk, &array);
    if (duckdb_error_data_has_error(e)) {
      st = fail(duckdb_error_data_message(e));
      duckdb_destroy_error_data(&e);
      duckdb_destroy_data_chunk(&chunk);
      break;
    }
    duckdb_destroy_error_data(&e);
    auto batch = columnar::import_record_batch(&array, *imported);
    duckdb_destroy_data_chunk(&chunk);
    if (!batch) {
      st = fail(batch.message());
      break;
    }
    out.push_back(std::move(*batch));
  }
  duckdb_destroy_arrow_options(&opts);
  duckdb_destroy_result(&res);
  // The loop parks its error in st so that the options and result are freed first.
  if (!st) return st.take_error();
  // A result without chunks still yields one batch with schema and zero-length columns, so
  // query_one has something to concatenate.
  if (out.empty()) {
    columnar::RecordBatch empty;
    empty.schema = *imported;
    for (const auto& f : (*imported)->fields) empty.columns.push_back(columnar::make_null_array(f->type, 0));
    out.push_back(std::move(empty));
  }
  return out;
}

Result<columnar::RecordBatch> Duck::query_one(const std::string& sql) {
  FW_TRY(auto batches, query(sql));
  return columnar::concatenate_batches(batches);
}

}  // namespace fw::test
