/*
 * Converts a spreadsheet, Avro or ORC file into a temporary Parquet file for preview. A sheet is
 * read whole, its used range measured and its column types inferred before rows are written in
 * batches; the other formats arrive as ready batches and are passed on one by one, with some
 * columns turned into text. Both ways drive the same output object in a fixed order: create the
 * file, open the writer, write batches, finish. Leaving before the finish removes the file, and
 * `convert_to_preview` deletes its input whether or not it succeeds.
 */
#include "convert/convert.hpp"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "app/helpers.hpp"
#include "base/ascii.hpp"
#include "base/os_error.hpp"
#include "columnar/array.hpp"
#include "columnar/display.hpp"
#include "convert/batch_source.hpp"
#include "convert/orc_avro_text.hpp"
#include "convert/preview.hpp"
#include "parquet/writer.hpp"

namespace fw::convert {

namespace fs = std::filesystem;
using namespace columnar;

namespace {

// The preview file: created new, readable by this user only.
class PreviewSink : public parquet::OutputSink {
 public:
  explicit PreviewSink(Fd fd) : fd_(std::move(fd)) {}
  // One call may store fewer bytes than asked, so the loop goes on from where the last one
  // stopped. An interrupted call is simply repeated.
  Status write(const void* data, size_t size) override {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      ssize_t n = ::write(fd_.get(), p, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errno_text());
      }
      p += n;
      size -= static_cast<size_t>(n);
      // Advanced by what was really written, so the position stays right even if a later part
      // fails.
      position_ += static_cast<uint64_t>(n);
    }
    return {};
  }
  // Some file systems report a failed write only on closing, so the result of the close has to
  // reach the caller.
  Status close() {
    if (int err = fd_.close_now(); err != 0) return fail(errno_text(err));
    return {};
  }

 private:
  Fd fd_;
};

// The output of one conversion: the file, its writer once the schema is
// known, and the removal of the file unless the conversion completes.
class Output {
 public:
  explicit Output(fs::path path) : path_(std::move(path)) {}
  ~Output() {
    if (!kept_) {
      std::error_code ignored;
      fs::remove(path_, ignored);
    }
  }
  Status create() {
    FW_TRY(Fd fd, create_private_file(path_));
    sink_ = std::make_unique<PreviewSink>(std::move(fd));
    return {};
  }
  // The schema's key-value metadata goes into the file's footer.
  Status open_writer(const Schema& schema) {
    parquet::WriterOptions options;
    for (const auto& [key, value] : schema.metadata) options.key_value_metadata.push_back({key, value});
    // Needs `create` to have run, as it writes through `sink_`.
    auto w = parquet::ParquetWriter::open(*sink_, schema, std::nullopt, std::move(options));
    if (!w) return fail("Could not convert: " + w.message());
    writer_ = std::move(*w);
    return {};
  }
  Status write(const RecordBatch& batch) {
    if (auto s = writer_->write(batch); !s) return fail("Could not convert: " + s.message());
    return {};
  }
  Status finish() {
    // The writer goes first because closing it still writes the footer through the sink. `kept_`
    // is set after both succeed, so a failure in either leaves the file to the destructor.
    if (auto s = writer_->close(); !s) return fail("Could not convert: " + s.message());
    if (auto s = sink_->close(); !s) return fail("Could not convert: " + s.message());
    kept_ = true;
    return {};
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  // Declared before `writer_` and therefore destroyed after it, since the writer works on this
  // sink.
  std::unique_ptr<PreviewSink> sink_;
  std::unique_ptr<parquet::ParquetWriter> writer_;
  bool kept_ = false;
};

// The input belongs to the conversion, which deletes it however it ends.
struct InputGuard {
  fs::path path;
  ~InputGuard() {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
};

// Refuses a preview that the volume cannot hold: it needs about the size of
// its source.
Status check_free_space(const fs::path& folder, const fs::path& input) {
  std::error_code ec;
  const uint64_t size = fs::file_size(input, ec);
  // Without a size there is nothing to compare, so the conversion goes ahead; the same holds when
  // the free space is unknown.
  if (ec) return {};
  // The source's size plus 1 MiB: an input of 5 MiB needs 6 MiB.
  const uint64_t needed = size + (1u << 20);
  auto available = free_space_at(folder);
  if (available && *available < needed)
    return fail("Not enough free space to convert. The preview needs about " + std::to_string(needed >> 20) +
                " MB free, but only " + std::to_string(*available >> 20) + " MB is available.");
  return {};
}

// Widens a column's kind by one more cell. Int and Float combine to Float, other mixtures become
// Text, and Text stays Text whatever follows. Int, Float, Int gives Float; Bool, Int gives Text.
// The order of the cells does not change the outcome.
ColumnKind merge(std::optional<ColumnKind> kind, const Cell& cell) {
  switch (cell.kind) {
    case CellKind::Int:
      if (!kind || *kind == ColumnKind::Int) return ColumnKind::Int;
      if (*kind == ColumnKind::Float) return ColumnKind::Float;
      return ColumnKind::Text;
    case CellKind::Float:
      if (!kind || *kind == ColumnKind::Int || *kind == ColumnKind::Float) return ColumnKind::Float;
      return ColumnKind::Text;
    case CellKind::Bool:
      return !kind || *kind == ColumnKind::Bool ? ColumnKind::Bool : ColumnKind::Text;
    case CellKind::DateTime:
      return !kind || *kind == ColumnKind::DateTime ? ColumnKind::DateTime : ColumnKind::Text;
    default:
      return ColumnKind::Text;
  }
}

TypePtr arrow_type(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Int:
      return int64();
    case ColumnKind::Float:
      return float64();
    case ColumnKind::Bool:
      return boolean();
    case ColumnKind::DateTime:
      // Has no zone; the cell's number is appended unchanged, so it must already count
      // milliseconds.
      return timestamp(TimeUnit::Millisecond);
    case ColumnKind::Text:
      return utf8();
  }
  return utf8();
}

// Adds exactly one entry to the builder, whatever the cell holds. A cell that does not fit the
// column's kind becomes null, as an empty cell in a column of numbers does.
void append_cell(ArrayBuilder& b, ColumnKind kind, const SheetCells& sheet, const Cell* cell) {
  if (!cell) {
    b.append_null();
    return;
  }
  switch (kind) {
    case ColumnKind::Int:
      if (cell->kind == CellKind::Int)
        b.append_value<int64_t>(cell->i);
      else
        b.append_null();
      return;
    case ColumnKind::Float:
      // A Float column may hold whole numbers, which are converted; beyond 2^53 a double cannot
      // represent all of them.
      if (cell->kind == CellKind::Int)
        b.append_value<double>(static_cast<double>(cell->i));
      else if (cell->kind == CellKind::Float)
        b.append_value<double>(cell->f);
      else
        b.append_null();
      return;
    case ColumnKind::Bool:
      if (cell->kind == CellKind::Bool)
        b.append_bool(cell->i != 0);
      else
        b.append_null();
      return;
    case ColumnKind::DateTime:
      if (cell->kind == CellKind::DateTime && cell->valid)
        b.append_value<int64_t>(cell->i);
      else
        b.append_null();
      return;
    case ColumnKind::Text:
      if (auto text = sheet_cell_text(sheet, *cell))
        b.append_string(*text);
      else
        b.append_null();
      return;
  }
}

Result<ConvertResult> convert_sheet(const fs::path& input, const std::optional<std::string>& wanted,
                                    const SheetLimits& limits, Output& output) {
  auto book = open_workbook(input.string(), limits);
  if (!book) return fail("Not a readable spreadsheet: " + book.message());
  ConvertResult result;
  result.sheets = (*book)->sheet_names();
  if (result.sheets.empty()) return fail("The workbook has no sheets.");
  // The first sheet is taken unless the caller named one.
  size_t index = 0;
  if (wanted) {
    auto it = std::find(result.sheets.begin(), result.sheets.end(), *wanted);
    if (it == result.sheets.end()) return fail("The workbook has no sheet named \"" + *wanted + "\".");
    index = static_cast<size_t>(it - result.sheets.begin());
  }
  const std::string& name = result.sheets[index];
  result.sheet = name;
  auto read = (*book)->read_sheet(index);
  if (!read) return fail("Could not read the sheet \"" + name + "\": " + read.message());
  const SheetCells& sheet = *read;

  // Done after the sheet has been read, so an unreadable workbook leaves no output file behind.
  FW_TRY_STATUS(check_free_space(output.path().parent_path(), input));
  FW_TRY_STATUS(output.create());

  // Still writes a valid file, with no columns. The code below relies on at least one cell.
  if (sheet.cells.empty()) {
    FW_TRY_STATUS(output.open_writer(Schema{}));
    FW_TRY_STATUS(output.finish());
    result.notice = "The sheet \"" + name + "\" is empty.";
    return result;
  }
  // The used range.
  uint32_t top = sheet.cells.front().row, bottom = sheet.cells.back().row;
  // The rows come from the first and last cell, which requires cells sorted by row. Columns vary
  // within rows, so all cells are scanned for them.
  uint32_t left = UINT32_MAX, right = 0;
  for (const Cell& c : sheet.cells) {
    left = std::min(left, c.col);
    right = std::max(right, c.col);
  }
  // Computed in 64 bits, since a range over all 32-bit rows would wrap to 0. Rows 2 to 9 give a
  // height of 8.
  const uint64_t height = uint64_t{bottom} - top + 1;
  const uint32_t width = right - left + 1;
  if (height * width > limits.area)
    return fail("Could not read the sheet \"" + name + "\": its used range of " + std::to_string(height) +
                " rows and " + std::to_string(width) + " columns is more than this preview converts");

  // Header rule: two rows or more, and a first row of text and empty cells
  // with at least one text.
  bool header = height >= 2;
  bool any_text = false;
  // After the loop this is the index of the first cell below the top row, which is where the data
  // starts if the top row is a header.
  size_t pos = 0;
  for (; pos < sheet.cells.size() && sheet.cells[pos].row == top; ++pos) {
    if (sheet.cells[pos].kind == CellKind::Text)
      any_text = true;
    else
      header = false;
  }
  header = header && any_text;
  std::vector<std::string> names(width);
  if (header) {
    std::vector<std::string> taken;
    // Column letters are the default, so a column whose header cell is missing or blank still has
    // a name.
    for (uint32_t c = 0; c < width; ++c) names[c] = sheet_column_letters(c);
    for (size_t k = 0; k < pos; ++k) {
      // With `header` set, each cell of the top row is a text, so `text` is a valid index into the
      // strings here.
      std::string t(trim_ascii_white_space(sheet.strings[sheet.cells[k].text]));
      if (!t.empty()) names[sheet.cells[k].col - left] = std::move(t);
    }
    for (uint32_t c = 0; c < width; ++c) {
      // Makes names unique by adding the first free number: x, x, x_2 become x, x_2, x_2_2. Each
      // result is checked against all names given so far, including those that were numbered.
      std::string base = names[c], candidate = base;
      for (int n = 2; std::find(taken.begin(), taken.end(), candidate) != taken.end(); ++n)
        candidate = base + "_" + std::to_string(n);
      names[c] = candidate;
      taken.push_back(std::move(candidate));
    }
    result.notice = "The first row is used as the column names.";
  } else {
    for (uint32_t c = 0; c < width; ++c) names[c] = sheet_column_letters(c);
    result.notice = "The first row has numbers, so it is shown as data and the columns are named A, B, C\u2026";
    // The top row is data after all, so its cells have to be visited again.
    pos = 0;
  }
  const uint32_t first_data_row = header ? top + 1 : top;
  // Looks at data rows only; the header's texts would otherwise turn each column into Text.
  const std::vector<ColumnKind> kinds = infer_column_kinds(sheet, first_data_row, left, width);

  auto schema = std::make_shared<Schema>();
  for (uint32_t c = 0; c < width; ++c) schema->fields.push_back(field(names[c], arrow_type(kinds[c])));
  FW_TRY_STATUS(output.open_writer(*schema));

  // Batches of at most 8192 rows, fewer for very wide sheets and for rows
  // of long texts: a batch ends once its text passes kBatchTextBytes.
  constexpr uint64_t kBatchTextBytes = 32u << 20;
  // Aims at no more than about four million cells per batch: 512 columns allow 8192 rows, 1000
  // columns allow 4194. The lower bound of 1 keeps the loop moving for extreme widths.
  const uint64_t batch_rows = std::clamp<uint64_t>((1u << 22) / width, 1, kConvertBatchRows);
  // 64 bits wide, so that stepping past the last possible row does not wrap and restart the loop.
  uint64_t row = first_data_row;
  while (row <= bottom) {
    const uint64_t last = std::min<uint64_t>(uint64_t{bottom} + 1, row + batch_rows);
    // Looks ahead with its own index to choose the end of the batch, leaving `pos` for the pass
    // that appends. The first row is taken whatever its size, and the row that passes the limit is
    // still included: with rows of 20 MiB, a batch has two.
    uint64_t end = row, text = 0;
    for (size_t scan = pos; end < last && (end == row || text < kBatchTextBytes); ++end)
      for (; scan < sheet.cells.size() && sheet.cells[scan].row == end; ++scan)
        text += sheet.text_size(sheet.cells[scan]);
    std::vector<std::unique_ptr<ArrayBuilder>> builders;
    for (uint32_t c = 0; c < width; ++c) {
      builders.push_back(std::make_unique<ArrayBuilder>(schema->fields[c]->type));
      builders.back()->reserve(static_cast<int64_t>(end - row));
    }
    for (uint64_t r = row; r < end; ++r) {
      // The next column that lacks a value in this row. Gaps are filled with nulls, so cells in
      // columns 1 and 3 of 5 give nulls in 0, 2 and 4, and each builder gains one entry per row.
      // This needs the cells of a row in ascending column order without repeats.
      uint32_t next_col = 0;
      for (; pos < sheet.cells.size() && sheet.cells[pos].row == r; ++pos) {
        const Cell& cell = sheet.cells[pos];
        const uint32_t c = cell.col - left;
        for (; next_col < c; ++next_col) builders[next_col]->append_null();
        append_cell(*builders[c], kinds[c], sheet, &cell);
        next_col = c + 1;
      }
      for (; next_col < width; ++next_col) builders[next_col]->append_null();
    }
    RecordBatch batch;
    batch.schema = schema;
    batch.num_rows = static_cast<int64_t>(end - row);
    for (auto& b : builders) batch.columns.push_back(b->finish());
    FW_TRY_STATUS(output.write(batch));
    result.rows += end - row;
    row = end;
  }
  FW_TRY_STATUS(output.finish());
  result.columns = width;
  return result;
}

bool needs_text(const DataType& type) { return type.id == TypeId::Duration || type.id == TypeId::Interval; }

// Takes the result of opening the source, so that a failure to open is answered here before an
// output file exists.
Result<ConvertResult> convert_batches(Result<std::unique_ptr<BatchSource>> opened, const fs::path& input,
                                      Output& output) {
  if (!opened) return opened.take_error();
  BatchSource& source = **opened;
  const SchemaPtr& in_schema = source.schema();
  auto schema = std::make_shared<Schema>();
  schema->metadata = in_schema->metadata;
  std::vector<bool> as_text;
  size_t converted = 0;
  for (const FieldPtr& f : in_schema->fields) {
    as_text.push_back(needs_text(*f->type));
    // A column the reader already gave as text (a union) counts too; its
    // marker is ours and is not written.
    KeyValueList metadata = f->metadata;
    const auto marker =
        std::find_if(metadata.begin(), metadata.end(), [](const auto& kv) { return kv.first == kShownAsTextKey; });
    const bool marked = marker != metadata.end();
    if (marked) metadata.erase(marker);
    // A column counts once. One that was a union arrives as text with a marker; a duration or
    // interval is found by its type.
    if (as_text.back() || marked) ++converted;
    if (as_text.back())
      schema->fields.push_back(field(f->name, utf8(), true));
    else if (marked)
      schema->fields.push_back(field(f->name, f->type, f->nullable, std::move(metadata)));
    else
      schema->fields.push_back(f);
  }

  FW_TRY_STATUS(check_free_space(output.path().parent_path(), input));
  FW_TRY_STATUS(output.create());
  FW_TRY_STATUS(output.open_writer(*schema));
  ConvertResult result;
  while (true) {
    FW_TRY(auto next, source.next());
    if (!next) break;
    const RecordBatch& in = **next;
    RecordBatch out;
    out.schema = schema;
    out.num_rows = in.num_rows;
    for (size_t c = 0; c < in.columns.size(); ++c) {
      // Columns that need no text are passed on as they came.
      if (!as_text[c]) {
        out.columns.push_back(in.columns[c]);
        continue;
      }
      // Made anew for each batch, because a formatter belongs to one array.
      FW_TRY(ValueFormatter formatter, ValueFormatter::make(in.columns[c]));
      ArrayBuilder b(utf8());
      b.reserve(in.num_rows);
      for (int64_t i = 0; i < in.num_rows; ++i) {
        // A null stays null and does not become a text.
        if (in.columns[c]->is_null(i))
          b.append_null();
        else
          b.append_string(formatter.text(i));
      }
      out.columns.push_back(b.finish());
    }
    FW_TRY_STATUS(output.write(out));
    result.rows += static_cast<uint64_t>(in.num_rows);
  }
  FW_TRY_STATUS(output.finish());
  result.columns = schema->fields.size();
  if (converted > 0)
    result.notice = std::to_string(converted) +
                    " column(s) of a type Parquet cannot hold (union, duration, interval) are shown as text.";
  return result;
}

}  // namespace

const char* format_extension(ConvertFormat format) {
  switch (format) {
    case ConvertFormat::Excel:
      return "xlsx";
    case ConvertFormat::Avro:
      return "avro";
    case ConvertFormat::Orc:
      return "orc";
  }
  return "bin";
}

// One pass over the cells, with no kind set for a column until its first cell that is not empty.
// The result has `width` entries, the first for `first_col`.
std::vector<ColumnKind> infer_column_kinds(const SheetCells& sheet, uint32_t first_row, uint32_t first_col,
                                           uint32_t width) {
  std::vector<std::optional<ColumnKind>> kinds(width);
  for (const Cell& cell : sheet.cells) {
    // The column is compared before it is subtracted, as the unsigned difference would wrap for a
    // cell to the left of the range.
    if (cell.row < first_row || cell.col < first_col || cell.col - first_col >= width) continue;
    if (cell.kind == CellKind::Empty) continue;
    auto& k = kinds[cell.col - first_col];
    k = merge(k, cell);
  }
  std::vector<ColumnKind> out;
  out.reserve(width);
  // A column without values ends up as Text.
  for (const auto& k : kinds) out.push_back(k.value_or(ColumnKind::Text));
  return out;
}

Result<ConvertResult> convert_to_preview(const fs::path& input, ConvertFormat format,
                                         const std::optional<std::string>& sheet, const SheetLimits& limits) {
  // Comes first so that each return below, including a failed one, deletes the input.
  InputGuard input_guard{input};
  if (format != ConvertFormat::Excel)
    return convert_source_to_preview(format == ConvertFormat::Orc ? open_orc(input) : open_avro(input), input);
  FW_TRY(fs::path folder, preview_dir());
  // Only sets the path; the file appears when `convert_sheet` calls `create`.
  Output output(preview_temp_name(folder, "parquet"));
  Result<ConvertResult> result = convert_sheet(input, sheet, limits, output);
  if (result) result->path = output.path().string();
  return result;
}

// Also usable with a source opened elsewhere. `input` serves just to estimate the space needed and
// is not deleted here; that is left to the caller.
Result<ConvertResult> convert_source_to_preview(Result<std::unique_ptr<BatchSource>> source, const fs::path& input) {
  FW_TRY(fs::path folder, preview_dir());
  Output output(preview_temp_name(folder, "parquet"));
  Result<ConvertResult> result = convert_batches(std::move(source), input, output);
  if (result) result->path = output.path().string();
  return result;
}

}  // namespace fw::convert
