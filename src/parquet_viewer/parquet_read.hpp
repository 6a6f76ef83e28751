#pragma once
// Window, row-set, row and cell reads of an open Parquet file: which row
// groups a read touches and where the wanted rows lie in them, how many
// compressed bytes it costs, the reads of a local file, and the rendering of
// values as cell text (cut at 200 characters) into pages for the grid.
#include <optional>
#include <string>
#include <vector>

#include "app/result.hpp"
#include "columnar/array.hpp"
#include "parquet/arrow_reader.hpp"
#include "parquet_viewer/parquet_model.hpp"
#include "parquet_viewer/parquet_service.hpp"
#include "viewer/page.hpp"

namespace fw::parquet {

// The most rows one window answers.
inline constexpr uint32_t kMaxWindowRows = 4096;
// A remote read that would fetch more is refused before anything is fetched.
inline constexpr uint64_t kDownloadWarningBytes = 268435456;

struct WindowPlan {
  std::vector<size_t> row_groups;
  uint64_t start = 0;
  uint64_t offset = 0;
  uint64_t bytes = 0;
  uint32_t count = 0;
};

struct RowSetPlan {
  std::vector<size_t> row_groups;
  RowSelection selection;
  uint64_t bytes = 0;
  uint64_t count = 0;
};

WindowPlan plan_window(const ParquetFile& file, uint64_t start, uint32_t limit, const std::vector<uint64_t>& columns);
// `rows` ascending and below the row count; others are dropped.
RowSetPlan plan_row_set(const ParquetFile& file, const std::vector<uint64_t>& rows,
                        const std::vector<uint64_t>& columns);
RowSelection window_row_selection(const WindowPlan& plan);
std::vector<int> leaf_columns_for(const ParquetFile& file, const std::vector<uint64_t>& columns);
uint64_t parquet_window_bytes(const ParquetFile& file, const std::vector<size_t>& row_groups,
                              const std::vector<uint64_t>& columns, uint64_t first_row, uint64_t end_row);
std::optional<std::string> parquet_download_warning(const ParquetFile& file, const std::vector<size_t>& row_groups,
                                                    const std::vector<uint64_t>& columns, uint64_t estimated_bytes);

// Display texts of `count` values from `offset`, and the positions cut to 200
// characters. Invalid UTF-8 in text values shows as U+FFFD.
struct RenderedCells {
  std::vector<std::optional<std::string>> values;
  std::vector<uint32_t> truncated;
};
RenderedCells render_arrow_cells(const columnar::ArrayPtr& array, int64_t offset, int64_t count);

struct ParquetPage {
  uint64_t start = 0;
  uint32_t len = 0;
  std::vector<uint64_t> column_indices;
  std::vector<viewer::PageColumn> columns;
  uint32_t elapsed_ms = 0;
  uint64_t bytes_read = 0;
  uint64_t bytes_downloaded = 0;
  std::vector<size_t> row_groups_touched;
  std::optional<std::vector<uint64_t>> row_indices;
};
OrderedJson parquet_page_json(const ParquetPage& page);

ParquetPage build_parquet_page(const std::vector<columnar::RecordBatch>& batches, uint64_t start, uint64_t count,
                               const std::vector<uint64_t>& columns, const std::vector<size_t>& row_groups,
                               uint64_t bytes_read, uint64_t bytes_downloaded, uint32_t elapsed_ms);

// Refuses a column index the file does not have ("This file has no column {}.").
Status check_columns(const ParquetFile& file, const std::vector<uint64_t>& columns);

Result<ParquetPage> read_window_local(const ParquetFile& file, const std::string& path, uint64_t start, uint32_t limit,
                                      const std::vector<uint64_t>& columns);
Result<ParquetPage> read_rows_local(const ParquetFile& file, const std::string& path, uint64_t first_position,
                                    const std::vector<uint64_t>& rows, const std::vector<uint64_t>& columns);
Result<std::optional<columnar::RecordBatch>> read_row_local(const ParquetFile& file, const std::string& path,
                                                            uint64_t row);
Result<std::optional<columnar::ArrayPtr>> read_cell_local(const ParquetFile& file, const std::string& path,
                                                          uint64_t row, uint64_t column);
Result<std::optional<std::string>> parquet_cell_text(const ParquetFile& file, const std::string& path, uint64_t row,
                                                     uint64_t column);

// Shows staged values in place of the file's values of a page.
void overlay_parquet_edits(ParquetPage& page, const EditState& edits, const ParquetFile& file);

}  // namespace fw::parquet
