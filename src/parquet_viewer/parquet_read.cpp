/*
 * Turns a request for a window, a row set, a row or a cell into a read plan, runs it on a local
 * file and renders the values as text. The planners use only the metadata already held in
 * ParquetFile: they pick the row groups, place the wanted rows inside them and estimate the
 * compressed bytes. The local reads pass such a plan to read_local, which opens the file anew on
 * each call and gathers batches. For pages, build_parquet_page then joins those batches, and
 * overlay_parquet_edits can lay staged cells over the finished page. Row positions given to the
 * reader count from the first chosen row group, not from the start of the file.
 */
#include "parquet_viewer/parquet_read.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "app/task.hpp"
#include "columnar/display.hpp"
#include "parquet_viewer/remote_open.hpp"
#include "viewer/file_io.hpp"

namespace fw::parquet {

namespace col = fw::columnar;

namespace {

// Counts 0 for a leaf the row group has no chunk for and for a size that is not positive, so a sum
// over chunks cannot wrap. The caller must have checked `g`.
uint64_t chunk_size(const ParquetFile& file, size_t g, int leaf) {
  const auto& rg = file.metadata->file.row_groups[g];
  if (static_cast<size_t>(leaf) >= rg.columns.size()) return 0;
  int64_t c = rg.columns[static_cast<size_t>(leaf)].meta_data->total_compressed_size;
  return c > 0 ? static_cast<uint64_t>(c) : 0;
}

// Units are binary: below 1073741824 bytes the text is whole megabytes, rounded down but at least
// 1, and from there on gigabytes with one decimal. So 300,000,000 gives "286 MB" and 1,610,612,736
// gives "1.5 GB".
std::string size_text(uint64_t n) {
  char buf[64];
  if (n < 1073741824ull) {
    uint64_t mb = std::max<uint64_t>(n / 1048576, 1);
    std::snprintf(buf, sizeof buf, "%llu MB", static_cast<unsigned long long>(mb));
  } else {
    std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(n) / 1073741824.0);
  }
  return buf;
}

std::vector<int> to_ints(const std::vector<uint64_t>& v) {
  std::vector<int> out;
  for (uint64_t x : v) out.push_back(static_cast<int>(x));
  return out;
}

// Reads batches until `want` rows arrived or the reader ends.
Result<std::vector<col::RecordBatch>> read_local(const ParquetFile& file, const std::string& path, ReadOptions opts,
                                                 uint64_t want) {
  auto source = open_parquet_source(file, path);
  if (!source) return source.take_error();
  auto reader = BatchReader::make(*source, file.metadata, std::move(opts));
  if (!reader) return fail("Cannot build Parquet reader: " + reader.message());
  std::vector<col::RecordBatch> out;
  uint64_t got = 0;
  // Batches are kept whole, so the last one can carry the total past `want`; build_parquet_page
  // cuts the surplus. An empty optional from the reader means its end, and fewer rows than wanted
  // is not an error here.
  while (got < want) {
    auto batch = (*reader)->next();
    if (!batch) return fail("Read failed: " + batch.message());
    if (!*batch) break;
    got += static_cast<uint64_t>((*batch)->num_rows);
    out.push_back(std::move(**batch));
  }
  return out;
}

}  // namespace

// Leaves are found by the name of their top-level column, so a nested column brings in all its
// leaves. An empty list means every leaf, but a list holding only unknown numbers gives none. The
// result follows schema order, whatever the order of `columns`.
std::vector<int> leaf_columns_for(const ParquetFile& file, const std::vector<uint64_t>& columns) {
  const SchemaDescriptor& schema = *file.metadata->schema;
  std::vector<int> out;
  size_t leaves = schema.leaves().size();
  if (columns.empty()) {
    for (size_t i = 0; i < leaves; ++i) out.push_back(static_cast<int>(i));
    return out;
  }
  std::set<std::string> names;
  for (uint64_t c : columns)
    if (c < file.grid_columns.size()) names.insert(file.grid_columns[static_cast<size_t>(c)].name);
  for (size_t i = 0; i < leaves; ++i) {
    const auto& path = schema.nodes()[static_cast<size_t>(schema.leaves()[i].node)].path;
    if (!path.empty() && names.count(path[0])) out.push_back(static_cast<int>(i));
  }
  return out;
}

// Adds up the compressed sizes behind file rows `b` up to but not including `c`. With an offset
// index only the pages that overlap this range count; without one the whole chunk does.
uint64_t parquet_window_bytes(const ParquetFile& file, const std::vector<size_t>& row_groups,
                              const std::vector<uint64_t>& columns, uint64_t b, uint64_t c) {
  std::vector<int> leaves = leaf_columns_for(file, columns);
  const auto& meta = *file.metadata;
  uint64_t total = 0;
  for (size_t g : row_groups) {
    if (g >= meta.file.row_groups.size()) continue;
    uint64_t first = file.row_group_starts[g];
    int64_t n = meta.file.row_groups[g].num_rows;
    uint64_t rows = n > 0 ? static_cast<uint64_t>(n) : 0;
    for (int leaf : leaves) {
      if (static_cast<size_t>(leaf) >= meta.file.row_groups[g].columns.size()) continue;
      const std::optional<OffsetIndex>* idx =
          meta.has_offset_index ? meta.offset_index(g, static_cast<size_t>(leaf)) : nullptr;
      if (!idx) {
        total += chunk_size(file, g, leaf);
        continue;
      }
      const auto& locs = (*idx)->page_locations;
      for (size_t p = 0; p < locs.size(); ++p) {
        // Page positions are relative to their row group, so `first` makes them file rows; a page
        // ends where the next begins, the last one at the row group's end. With a group starting
        // at row 1000, 500 rows and pages at 0, 200 and 400, a window from 1150 to 1250 counts the
        // pages 1000-1200 and 1200-1400 and leaves out 1400-1500.
        uint64_t page_first = first + static_cast<uint64_t>(std::max<int64_t>(locs[p].first_row_index, 0));
        uint64_t page_end = p + 1 < locs.size()
                                ? first + static_cast<uint64_t>(std::max<int64_t>(locs[p + 1].first_row_index, 0))
                                : first + rows;
        if (page_first < c && page_end > b) total += static_cast<uint64_t>(std::max(locs[p].compressed_page_size, 0));
      }
    }
  }
  return total;
}

// Clamps instead of failing: a start past the end becomes the row count with `count` 0, a limit of
// 0 asks for one row, and a limit above kMaxWindowRows is cut to it. Callers that need exactly the
// row they asked for must compare `plan.start` with it.
WindowPlan plan_window(const ParquetFile& file, uint64_t start, uint32_t limit, const std::vector<uint64_t>& columns) {
  WindowPlan plan;
  uint64_t rows = file.num_rows();
  plan.start = std::min(start, rows);
  uint32_t wanted = limit == 0 ? 1 : std::min(limit, kMaxWindowRows);
  plan.count = static_cast<uint32_t>(std::min<uint64_t>(wanted, rows - plan.start));
  if (plan.count == 0) return plan;
  uint64_t end = plan.start + plan.count;
  size_t g = row_group_of(file, plan.start);
  size_t groups = file.num_row_groups();
  if (g < groups) {
    // Takes each row group that begins before the window's end. With groups starting at 0, 1000
    // and 2000, start 900 and limit 200 end at 1100, which gives groups 0 and 1 and an offset of
    // 900.
    for (size_t k = g; k < groups && file.row_group_starts[k] < end; ++k) plan.row_groups.push_back(k);
    plan.offset = plan.start - file.row_group_starts[g];
  }
  plan.bytes = parquet_window_bytes(file, plan.row_groups, columns, plan.start, end);
  return plan;
}

// The flag of an entry is true for rows to skip and false for rows to read: offset 900 and count
// 200 become skip 900, read 200. A window at the start of its row group has no skip entry.
RowSelection window_row_selection(const WindowPlan& plan) {
  RowSelection s;
  if (plan.offset) s.push_back({static_cast<int64_t>(plan.offset), true});
  s.push_back({plan.count, false});
  return s;
}

RowSetPlan plan_row_set(const ParquetFile& file, const std::vector<uint64_t>& rows_in,
                        const std::vector<uint64_t>& columns) {
  RowSetPlan plan;
  uint64_t total = file.num_rows();
  std::vector<uint64_t> rows;
  // Only rows above the last one kept pass, which removes duplicates too: 5, 3, 5, 9 becomes 5, 9.
  // The row group list and the runs below rely on this order.
  for (uint64_t r : rows_in)
    if (r < total && (rows.empty() || r > rows.back())) rows.push_back(r);
  if (rows.empty()) return plan;
  for (uint64_t r : rows) {
    size_t g = row_group_of(file, r);
    if (plan.row_groups.empty() || plan.row_groups.back() != g) plan.row_groups.push_back(g);
  }
  // Both count over the chosen row groups laid end to end: `base` is where the current group
  // starts, `pos` where the selection built so far ends. With groups of 100 rows, rows 5, 6 and
  // 205 choose groups 0 and 2 and give skip 5, read 2, skip 98, read 1, since row 205 lies at
  // position 105.
  uint64_t base = 0, pos = 0;
  size_t i = 0;
  for (size_t g : plan.row_groups) {
    // The end of the last row group comes from the extra final entry of row_group_starts.
    uint64_t m = file.row_group_starts[g], h = file.row_group_starts[g + 1];
    while (i < rows.size() && rows[i] >= m && rows[i] < h) {
      uint64_t p = base + (rows[i] - m);
      if (pos < p) plan.selection.push_back({static_cast<int64_t>(p - pos), true});
      // Neighbouring rows are merged into one entry, but a run stops at the row group's end
      // because the next group has its own `base`. Rows 99 and 100 on either side of a boundary
      // become two read entries with no skip between them.
      uint64_t run = 1;
      while (i + run < rows.size() && rows[i + run] == rows[i] + run && rows[i + run] < h) ++run;
      plan.selection.push_back({static_cast<int64_t>(run), false});
      pos = p + run;
      i += run;
    }
    base += h - m;
  }
  // The estimate covers the whole span from the first to the last wanted row within the chosen
  // groups, so pages in between count even when they hold no wanted row.
  plan.bytes = parquet_window_bytes(file, plan.row_groups, columns, rows.front(), rows.back() + 1);
  plan.count = rows.size();
  return plan;
}

// Gives no text up to and including kDownloadWarningBytes. With no columns named, `estimated` is
// set aside and the full chunks of all columns in these row groups are added up instead.
std::optional<std::string> parquet_download_warning(const ParquetFile& file, const std::vector<size_t>& row_groups,
                                                    const std::vector<uint64_t>& columns, uint64_t estimated) {
  uint64_t considered = estimated;
  std::vector<uint64_t> cols = columns;
  if (columns.empty()) {
    considered = 0;
    for (size_t g : row_groups) {
      if (g >= file.num_row_groups()) continue;
      for (size_t leaf = 0; leaf < file.metadata->file.row_groups[g].columns.size(); ++leaf)
        considered += chunk_size(file, g, static_cast<int>(leaf));
    }
    for (size_t c = 0; c < file.grid_columns.size(); ++c) cols.push_back(c);
  }
  if (considered <= kDownloadWarningBytes) return std::nullopt;
  std::vector<std::pair<uint64_t, std::string>> heavy;
  // Columns are ranked by their whole chunks over the given row groups, and only those above 16
  // MiB are named. The stable sort puts the largest first and leaves equal sizes in the order of
  // `cols`.
  for (uint64_t c : cols) {
    if (c >= file.grid_columns.size()) continue;
    uint64_t size = 0;
    for (int leaf : leaf_columns_for(file, {c}))
      for (size_t g : row_groups)
        if (g < file.num_row_groups()) size += chunk_size(file, g, leaf);
    if (size > 16777216) heavy.emplace_back(size, file.grid_columns[static_cast<size_t>(c)].name);
  }
  std::stable_sort(heavy.begin(), heavy.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string list;
  for (size_t k = 0; k < heavy.size(); ++k) {
    if (k) list += ", ";
    list += "\"" + heavy[k].second + "\" (" + size_text(heavy[k].first) + ")";
  }
  return "Showing these rows would download " + size_text(considered) +
         " from the server: this file has no page index, so a read takes whole column chunks, and its row groups "
         "are very large. The largest: " +
         list + ". Hide " + (heavy.size() == 1 ? "that column" : "those columns") +
         " under Columns to see the rest, or download the file and open it locally.";
}

// Answers one entry per requested row, so callers can match cells by position: nulls and rows past
// the array's end are both empty. Positions in `truncated` count from `offset`, not from the start
// of the array.
RenderedCells render_arrow_cells(const col::ArrayPtr& array, int64_t offset, int64_t count) {
  RenderedCells out;
  out.values.reserve(static_cast<size_t>(std::max<int64_t>(count, 0)));
  if (array->type->id == col::TypeId::Null) {
    out.values.assign(static_cast<size_t>(std::max<int64_t>(count, 0)), std::nullopt);
    return out;
  }
  auto formatter = col::ValueFormatter::make(array);
  // A column that cannot be formatted shows the reason in each of its cells rather than failing
  // the call, so the other columns of a page still appear.
  if (!formatter) {
    std::string text = "⟨cannot render " + array->type->to_string() + ": " + formatter.message() + "⟩";
    out.values.assign(static_cast<size_t>(std::max<int64_t>(count, 0)), text);
    return out;
  }
  std::string text;
  for (int64_t i = 0; i < count; ++i) {
    int64_t k = offset + i;
    if (k >= array->length || array->is_null(k)) {
      out.values.emplace_back(std::nullopt);
      continue;
    }
    text.clear();
    formatter->write(k, text);
    // Invalid bytes are replaced before the cut, so that the character limit is applied to valid
    // UTF-8.
    if (!viewer::is_valid_utf8(text)) text = viewer::utf8_lossy(text);
    if (viewer::truncate_chars(text)) out.truncated.push_back(static_cast<uint32_t>(i));
    out.values.emplace_back(text);
  }
  return out;
}

OrderedJson parquet_page_json(const ParquetPage& page) {
  OrderedJson j = OrderedJson::object();
  j["start"] = page.start;
  j["len"] = page.len;
  j["columnIndices"] = page.column_indices;
  OrderedJson cols = OrderedJson::array();
  for (const auto& c : page.columns) cols.push_back(viewer::page_column_json(c));
  j["columns"] = std::move(cols);
  j["elapsedMs"] = page.elapsed_ms;
  j["bytesRead"] = page.bytes_read;
  j["bytesDownloaded"] = page.bytes_downloaded;
  j["rowGroupsTouched"] = page.row_groups_touched;
  viewer::serialize_field_row_indices(j, page.row_indices);
  return j;
}

// Appends the batches column by column until `count` rows are taken, cutting the last batch if it
// holds more. Without batches the page has no columns and length 0. `column_indices` keeps the
// order the caller asked for, while `columns` keeps the order of the batches.
ParquetPage build_parquet_page(const std::vector<col::RecordBatch>& batches, uint64_t start, uint64_t count,
                               const std::vector<uint64_t>& columns, const std::vector<size_t>& row_groups,
                               uint64_t bytes_read, uint64_t bytes_downloaded, uint32_t elapsed_ms) {
  ParquetPage page;
  page.start = start;
  page.column_indices = columns;
  page.row_groups_touched = row_groups;
  page.bytes_read = bytes_read;
  page.bytes_downloaded = bytes_downloaded;
  page.elapsed_ms = elapsed_ms;
  if (batches.empty()) return page;
  size_t ncols = batches[0].columns.size();
  page.columns.resize(ncols);
  uint64_t taken = 0;
  for (const auto& batch : batches) {
    if (taken >= count) break;
    uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(batch.num_rows), count - taken);
    for (size_t c = 0; c < ncols && c < batch.columns.size(); ++c) {
      RenderedCells cells = render_arrow_cells(batch.columns[c], 0, static_cast<int64_t>(take));
      auto& col = page.columns[c];
      // Cut positions are relative to their batch and are shifted by the rows already taken:
      // position 3 in a batch that follows 100 rows becomes 103.
      for (uint32_t t : cells.truncated) col.truncated.push_back(static_cast<uint32_t>(taken) + t);
      for (auto& v : cells.values) col.values.push_back(std::move(v));
    }
    taken += take;
  }
  page.len = static_cast<uint32_t>(taken);
  return page;
}

// An empty list passes, as it stands for all columns. The check has to come before planning,
// because leaf_columns_for drops unknown numbers silently.
Status check_columns(const ParquetFile& file, const std::vector<uint64_t>& columns) {
  for (uint64_t c : columns)
    if (c >= file.grid_columns.size()) return fail("This file has no column " + std::to_string(c) + ".");
  return {};
}

Result<ParquetPage> read_window_local(const ParquetFile& file, const std::string& path, uint64_t start, uint32_t limit,
                                      const std::vector<uint64_t>& columns) {
  auto t0 = std::chrono::steady_clock::now();
  FW_TRY_STATUS(check_columns(file, columns));
  WindowPlan plan = plan_window(file, start, limit, columns);
  if (plan.count == 0) {
    ParquetPage empty;
    empty.start = plan.start;
    empty.column_indices = columns;
    return empty;
  }
  ReadOptions opts;
  for (size_t g : plan.row_groups) opts.row_groups.push_back(static_cast<int>(g));
  // The reader is given top-level column numbers here, not the leaf numbers that leaf_columns_for
  // makes for the byte estimate.
  opts.columns = to_ints(columns);
  opts.batch_size = static_cast<int64_t>(std::min<uint64_t>(plan.count, file.num_rows()));
  // Both branches name the same rows, as a selection when the file has an offset index and as
  // offset and limit otherwise.
  if (file.metadata->has_offset_index) {
    opts.selection = window_row_selection(plan);
  } else {
    opts.offset = static_cast<int64_t>(plan.offset);
    opts.limit = plan.count;
  }
  FW_TRY(auto batches, read_local(file, path, std::move(opts), plan.count));
  return build_parquet_page(batches, plan.start, plan.count, columns, plan.row_groups, plan.bytes, 0, ms_since(t0));
}

// `first_position` is only stored as the page's start; the real file rows go into `row_indices`,
// which overlay_parquet_edits needs to find staged cells.
Result<ParquetPage> read_rows_local(const ParquetFile& file, const std::string& path, uint64_t first_position,
                                    const std::vector<uint64_t>& rows, const std::vector<uint64_t>& columns) {
  auto t0 = std::chrono::steady_clock::now();
  FW_TRY_STATUS(check_columns(file, columns));
  RowSetPlan plan = plan_row_set(file, rows, columns);
  if (plan.count == 0) {
    ParquetPage empty;
    empty.start = first_position;
    empty.column_indices = columns;
    return empty;
  }
  ReadOptions opts;
  for (size_t g : plan.row_groups) opts.row_groups.push_back(static_cast<int>(g));
  opts.columns = to_ints(columns);
  opts.selection = plan.selection;
  opts.batch_size = static_cast<int64_t>(std::min<uint64_t>(plan.count, file.num_rows()));
  FW_TRY(auto batches, read_local(file, path, std::move(opts), plan.count));
  ParquetPage page =
      build_parquet_page(batches, first_position, plan.count, columns, plan.row_groups, plan.bytes, 0, ms_since(t0));
  // Repeats the filter of plan_row_set so that the n-th number belongs to the n-th row read; the
  // two must stay alike. The resize then drops numbers for which no row arrived.
  std::vector<uint64_t> read_rows;
  for (uint64_t r : rows)
    if (r < file.num_rows() && (read_rows.empty() || r > read_rows.back())) read_rows.push_back(r);
  read_rows.resize(std::min<size_t>(read_rows.size(), page.len));
  page.row_indices = std::move(read_rows);
  return page;
}

Result<std::optional<col::RecordBatch>> read_row_local(const ParquetFile& file, const std::string& path, uint64_t row) {
  WindowPlan plan = plan_window(file, row, 1, {});
  // A row past the end was clamped by plan_window, so the answer is an empty optional, not an
  // error.
  if (plan.count == 0 || plan.start != row) return std::optional<col::RecordBatch>();
  ReadOptions opts;
  for (size_t g : plan.row_groups) opts.row_groups.push_back(static_cast<int>(g));
  opts.offset = static_cast<int64_t>(plan.offset);
  opts.limit = 1;
  opts.batch_size = 1;
  FW_TRY(auto batches, read_local(file, path, std::move(opts), 1));
  for (auto& b : batches)
    if (b.num_rows > 0) return std::optional<col::RecordBatch>(b.slice(0, 1));
  return std::optional<col::RecordBatch>();
}

// A column the file lacks is an error, while a row past the end gives an empty optional. The array
// returned is sliced to one row, so the cell is at index 0.
Result<std::optional<col::ArrayPtr>> read_cell_local(const ParquetFile& file, const std::string& path, uint64_t row,
                                                     uint64_t column) {
  FW_TRY_STATUS(check_columns(file, {column}));
  WindowPlan plan = plan_window(file, row, 1, {column});
  if (plan.count == 0 || plan.start != row) return std::optional<col::ArrayPtr>();
  ReadOptions opts;
  for (size_t g : plan.row_groups) opts.row_groups.push_back(static_cast<int>(g));
  opts.columns = {static_cast<int>(column)};
  opts.offset = static_cast<int64_t>(plan.offset);
  opts.limit = 1;
  opts.batch_size = 1;
  FW_TRY(auto batches, read_local(file, path, std::move(opts), 1));
  for (auto& b : batches)
    if (b.num_rows > 0 && !b.columns.empty()) return std::optional<col::ArrayPtr>(col::slice(b.columns[0], 0, 1));
  return std::optional<col::ArrayPtr>();
}

// Unlike the cells of a page, this text is not cut to 200 characters; invalid UTF-8 is still
// replaced.
Result<std::optional<std::string>> parquet_cell_text(const ParquetFile& file, const std::string& path, uint64_t row,
                                                     uint64_t column) {
  FW_TRY(auto cell, read_cell_local(file, path, row, column));
  if (!cell) return std::optional<std::string>();
  auto text = col::value_text(*cell, 0);
  if (text && !viewer::is_valid_utf8(*text)) text = viewer::utf8_lossy(*text);
  return text;
}

void overlay_parquet_edits(ParquetPage& page, const EditState& edits, const ParquetFile& file) {
  if (edits.staged.empty() || page.columns.empty()) return;
  // Page columns come in ascending column order whatever order was asked.
  std::vector<uint64_t> page_cols;
  if (page.column_indices.empty()) {
    for (size_t c = 0; c < page.columns.size(); ++c) page_cols.push_back(c);
  } else {
    // The set sorts and removes duplicates, so a request for columns 7, 2, 7 maps page column 0 to
    // file column 2 and page column 1 to 7.
    std::set<uint64_t> sorted(page.column_indices.begin(), page.column_indices.end());
    page_cols.assign(sorted.begin(), sorted.end());
  }
  for (size_t i = 0; i < page.columns.size() && i < page_cols.size(); ++i) {
    uint64_t column = page_cols[i];
    bool nested = column < file.arrow_schema->fields.size() &&
                  col::is_nested(col::value_type_of(*file.arrow_schema->fields[static_cast<size_t>(column)]->type).id);
    auto& pc = page.columns[i];
    std::set<uint32_t> cut(pc.truncated.begin(), pc.truncated.end());
    bool changed = false;
    for (uint32_t j = 0; j < page.len && j < pc.values.size(); ++j) {
      // Staged cells are keyed by file row. In a row-set page `start` is a position in a list, so
      // the row must come from `row_indices`; in a window it is `start` plus `j`.
      uint64_t row = page.row_indices ? (*page.row_indices)[j] : page.start + j;
      auto it = edits.staged.find({row, column});
      if (it == edits.staged.end()) continue;
      pc.values[j] = it->second.display;
      // The mark of the replaced value no longer applies, so it is set or removed to fit the
      // staged one. A staged cell in a nested column is marked as cut even when its text is short.
      if (nested || it->second.truncated)
        cut.insert(j);
      else
        cut.erase(j);
      changed = true;
    }
    // Writing back from the set keeps the positions ascending and distinct.
    if (changed) pc.truncated.assign(cut.begin(), cut.end());
  }
}

}  // namespace fw::parquet
