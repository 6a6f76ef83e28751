/*
 * Runs a list of SQL statements, keeps the last one's rows in memory, and answers reads from that
 * copy without running the query again. sql_run_task has sql_run_query drain the stream inside
 * with_sql_engine, then notes where each batch starts and stores the result in state.results. The
 * page and cell readers look it up by id and use batch_of to turn a row number into a batch and an
 * offset. state.results is touched only under state.results_mutex, so a drop cannot free rows a
 * read is using.
 */
#include "sql/sql_results.hpp"

#include <algorithm>
#include <chrono>

#include "sql/sql_engine.hpp"

namespace fw::sql {

namespace {

using Clock = std::chrono::steady_clock;

const char* kGone = "That result is no longer available. Run the query again.";

// Owns a prepared statement and its (possibly streaming) result.
struct Statement {
  duckdb_prepared_statement prepared = nullptr;
  duckdb_result result{};
  // duckdb_result is a plain struct with no null state, so this flag tells the destructor whether
  // there is one to destroy.
  bool has_result = false;
  ~Statement() {
    if (has_result) duckdb_destroy_result(&result);
    if (prepared) duckdb_destroy_prepare(&prepared);
  }
};

}  // namespace

// Finds the first start above the row and steps back one: with starts 0, 2048 and 4096, row 2048
// finds index 2 and so gives batch 1.
size_t CachedResult::batch_of(uint64_t row) const {
  auto it = std::upper_bound(starts.begin(), starts.end(), row);
  return static_cast<size_t>(it - starts.begin()) - 1;
}

Result<QueryRows> sql_run_query(SqlState& state, const std::vector<std::string>& statements, uint64_t keep_rows,
                                uint64_t keep_bytes) {
  return with_sql_engine(state, [&](duckdb_connection c) -> Result<QueryRows> {
    if (statements.empty()) return fail("Nothing to run.");
    for (size_t i = 0; i + 1 < statements.size(); ++i) FW_TRY_STATUS(execute_batch(c, statements[i]));

    Statement st;
    if (duckdb_prepare(c, statements.back().c_str(), &st.prepared) != DuckDBSuccess) {
      return fail(duckdb_error_text(duckdb_prepare_error(st.prepared), "The statement could not be prepared."));
    }
    // Set before executing, because a failed execution also leaves a result, holding the error
    // text, that must be destroyed.
    st.has_result = true;
    if (duckdb_execute_prepared_streaming(st.prepared, &st.result) != DuckDBSuccess) return result_failure(&st.result);

    QueryRows out;
    out.columns = result_columns(c, &st.result);
    uint64_t memory = 0;
    while (duckdb_data_chunk chunk = duckdb_fetch_chunk(st.result)) {
      ResultBatch batch(chunk);
      // Empty chunks are left out so that the starts computed from the batches strictly increase.
      if (batch.rows() == 0) continue;
      // Tested before the batch is added, so the batch in hand proves that more rows exist: with
      // 2048-row batches and a limit of 2,000,000, 977 batches (2,000,896 rows) are kept and the
      // next one sets truncated.
      if (out.rows >= keep_rows || memory >= keep_bytes) {
        out.truncated = true;
        break;
      }
      out.rows += batch.rows();
      memory += batch.memory_bytes();
      out.batches.push_back(std::move(batch));
    }
    // A null chunk means either the end or a failure midway, and only the result's error tells
    // them apart.
    if (!out.truncated) {
      if (!duckdb_error_text(duckdb_result_error(&st.result), "").empty()) return result_failure(&st.result);
    }
    return out;
  });
}

Result<SqlRunResult> sql_run_task(SqlState& state, const std::vector<std::string>& statements) {
  auto start = Clock::now();
  auto run = sql_run_query(state, statements);
  if (run.failed_with(ErrorKind::Cancelled)) return fail(ErrorKind::Cancelled, "Cancelled.");
  if (!run) return run.take_error();
  SqlRunResult answer;
  answer.elapsed_ms =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  if (run->columns.empty()) return answer;

  auto cached = std::make_shared<CachedResult>();
  cached->columns = run->columns;
  cached->rows = run->rows;
  cached->batches = std::move(run->batches);
  uint64_t next = 0;
  for (const auto& b : cached->batches) {
    cached->starts.push_back(next);
    next += b.rows();
  }
  answer.id = next_result_id();
  answer.columns = std::move(run->columns);
  answer.rows = run->rows;
  answer.truncated = run->truncated;
  std::lock_guard lock(state.results_mutex);
  state.results.emplace(answer.id, std::move(cached));
  return answer;
}

Result<ResultPage> sql_result_page(SqlState& state, const std::string& id, uint64_t start, uint32_t limit,
                                   const std::vector<uint64_t>& columns) {
  auto began = Clock::now();
  std::lock_guard lock(state.results_mutex);
  auto it = state.results.find(id);
  if (it == state.results.end()) return fail(kGone);
  const CachedResult& r = *it->second;

  ResultPage page;
  // Clamped to the result: with 5000 rows, start 4990 and limit 100 give a len of 10, and a start
  // past the end gives an empty page.
  uint64_t s = std::min(start, r.rows);
  uint64_t e = std::min(r.rows, s + limit);
  page.start = s;
  page.len = static_cast<uint32_t>(e - s);
  page.column_indices = columns;
  page.columns.resize(columns.size());
  if (s < e) {
    uint64_t c = s;
    for (size_t b = r.batch_of(s); b < r.batches.size() && c < e; ++b) {
      const ResultBatch& batch = r.batches[b];
      uint64_t offset = c - r.starts[b];
      if (offset >= batch.rows()) continue;
      uint64_t n = std::min(e - c, batch.rows() - offset);
      for (size_t k = 0; k < columns.size(); ++k) {
        if (columns[k] >= batch.column_count()) return fail("No such column.");
        RenderedCells cells = batch.render(columns[k], offset, n);
        PageColumn& pc = page.columns[k];
        // render counts truncated cells from the start of its own slice, so they are shifted by
        // the values already on the page: after 8 cells from one batch, index 3 of the next
        // becomes 11.
        auto before = static_cast<uint32_t>(pc.values.size());
        for (uint32_t t : cells.truncated) pc.truncated.push_back(t + before);
        std::move(cells.cells.begin(), cells.cells.end(), std::back_inserter(pc.values));
      }
      c += n;
    }
  }
  page.elapsed_ms =
      static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count());
  return page;
}

Result<std::optional<std::string>> sql_result_cell(SqlState& state, const std::string& id, uint64_t row,
                                                   uint64_t column) {
  std::lock_guard lock(state.results_mutex);
  auto it = state.results.find(id);
  if (it == state.results.end()) return fail(kGone);
  const CachedResult& r = *it->second;
  // A row past the end is no error; it answers without a value, before batch_of, which needs a
  // valid row.
  if (row >= r.rows) return std::optional<std::string>();
  size_t b = r.batch_of(row);
  const ResultBatch& batch = r.batches[b];
  if (column >= batch.column_count()) return fail("No such column.");
  FW_TRY(auto cell, batch.cell(column, row - r.starts[b], kFullCellChars));
  if (cell.text && cell.cut) *cell.text += "…";
  return cell.text;
}

void sql_drop_result(SqlState& state, const std::string& id) {
  // Declared outside the locked block so that it outlives the lock.
  std::shared_ptr<const CachedResult> dropped;
  {
    std::lock_guard lock(state.results_mutex);
    auto it = state.results.find(id);
    if (it == state.results.end()) return;
    dropped = std::move(it->second);
    state.results.erase(it);
  }
  // The rows are freed here, outside the lock.
}

}  // namespace fw::sql
