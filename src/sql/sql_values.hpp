#pragma once
// Result values of the SQL workspace: the kept pieces of a query result and
// their texts. This is the one place that knows how the rows are held, so the
// holding can change (DuckDB's own chunks today) without touching the runs,
// pages and cells that use it.
//
// Texts follow DuckDB's own VARCHAR rendering (what its shell shows); column
// types are described by the Arrow type DuckDB converts each column to.
#include <duckdb.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"

struct ArrowSchema;

namespace fw::sql {

// Longest value text a page carries, in characters (Unicode scalar values).
inline constexpr size_t kPageCellChars = 200;
// Longest text a single cell read answers before it is cut and marked.
inline constexpr size_t kFullCellChars = 2'000'000;

// One result column, or one column of a workspace table.
struct SqlColumn {
  uint64_t index = 0;
  std::string name;
  std::string data_type;  // the column's type as text
  std::string family;     // integer, float, decimal, string, binary, boolean, temporal, nested, null
};

// The texts of consecutive cells of one column: one per row (none for a
// null value or a row past the batch) and the positions, from 0, of the texts
// that were cut.
struct RenderedCells {
  std::vector<std::optional<std::string>> cells;
  std::vector<uint32_t> truncated;
};

// One non-empty piece of a result exactly as the engine streamed it. Owns
// its rows; read-only once made, so it may be read from any thread.
class ResultBatch {
 public:
  // Takes ownership of the chunk.
  explicit ResultBatch(duckdb_data_chunk chunk);
  ResultBatch(ResultBatch&& other) noexcept;
  ResultBatch& operator=(ResultBatch&& other) noexcept;
  ResultBatch(const ResultBatch&) = delete;
  ResultBatch& operator=(const ResultBatch&) = delete;
  ~ResultBatch();

  uint64_t rows() const { return rows_; }
  size_t column_count() const { return columns_; }
  // Bytes the rows take in columnar form (values, offsets, validity); what
  // the keep limit of a run counts.
  uint64_t memory_bytes() const { return memory_; }

  // Texts of `count` cells of `column` from row `first`, each cut to
  // `max_chars` characters. Rows past the batch give none. A column whose
  // type cannot be rendered gives "⟨cannot render {type}: {reason}⟩" for
  // every cell. Never fails; `column` must be below column_count().
  RenderedCells render(size_t column, uint64_t first, uint64_t count, size_t max_chars = kPageCellChars) const;

  // The text of one value, at most `max_chars` characters (`cut` tells
  // whether more followed); none for a null value. Fails with a sentence
  // when the column's type cannot be rendered.
  struct Cell {
    std::optional<std::string> text;
    bool cut = false;
  };
  Result<Cell> cell(size_t column, uint64_t row, size_t max_chars = kFullCellChars) const;

 private:
  duckdb_data_chunk chunk_ = nullptr;
  uint64_t rows_ = 0;
  size_t columns_ = 0;
  uint64_t memory_ = 0;
};

// The full text of the value at `row` of a vector of a fetched chunk, or
// none for NULL. For the workspace's own catalogue questions.
std::optional<std::string> vector_text(duckdb_vector vector, uint64_t row);

// The columns of a result: names and types, described through the Arrow
// types DuckDB converts them to (falls back to DuckDB's type names when the
// conversion is refused).
std::vector<SqlColumn> result_columns(duckdb_connection connection, duckdb_result* result);

// The display text of an Arrow type given in the C data interface's format
// ("int32", "timestamp[us, tz=UTC]", "list<l: int32>", …).
std::string arrow_type_text(const ArrowSchema& schema);
// The family of an Arrow type: null, boolean, integer, float, temporal,
// string, nested, decimal, or binary for everything else.
std::string arrow_type_family(const ArrowSchema& schema);

}  // namespace fw::sql
