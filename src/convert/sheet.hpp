#pragma once
// A worksheet as the spreadsheet readers hand it over: its non-empty cells
// in row-major order, with the texts kept once in a pool, and what the
// conversion derives from it (column letters, cell texts, column kinds).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"

namespace fw::convert {

enum class CellKind : uint8_t {
  Empty,
  Int,
  Float,
  Bool,
  DateTime,  // milliseconds since 1970-01-01 without zone; `valid` false: a serial no calendar holds
  Text,
  IsoDateTime,  // a date-time kept as the text the file stores
  IsoDuration,  // a duration or time of day kept as text
  Error,        // "#DIV/0!", …
};              // the kinds from Text on show a text of the pool

struct Cell {
  uint32_t row = 0;
  uint32_t col = 0;
  CellKind kind = CellKind::Empty;
  bool valid = true;  // DateTime only
  uint32_t text = 0;  // index into SheetCells::strings for the text kinds
  union {
    int64_t i = 0;  // Int, Bool (0/1), DateTime (ms)
    double f;       // Float; DateTime with valid false: the serial
  };
};

struct SheetLimits;

// The texts of a sheet's cells: copied into one growing block, or seen in
// place in a block shared with the workbook (an xlsx shared-string table),
// so a text that many cells name is held once and a pool of many short
// texts costs 16 bytes a text besides the text itself.
class TextPool {
 public:
  TextPool() : blocks_(1) {}
  // A copy of `text`; at most 4 GiB.
  uint32_t add(std::string_view text);
  // Makes `block` one this pool sees texts in; answers its number.
  uint32_t share(std::shared_ptr<const std::string> block);
  // The text [offset, offset + size) of a shared block.
  uint32_t add_shared(uint32_t block, uint64_t offset, uint32_t size);
  std::string_view operator[](size_t index) const;
  size_t size() const { return items_.size(); }

 private:
  struct Item {
    uint64_t offset;
    uint32_t size;
    uint32_t block;  // 0: own_
  };
  std::string own_;
  // blocks_[0] stays empty: own_ moves as it grows.
  std::vector<std::shared_ptr<const std::string>> blocks_;
  std::vector<Item> items_;
};

struct SheetCells {
  TextPool strings;
  std::vector<Cell> cells;  // row-major, one per position, no Empty cells
  // The text the cells spell out, each cell that shows a text counted
  // with the whole text, however often the text is shared.
  uint64_t text_bytes = 0;

  uint32_t add_string(std::string_view s) { return strings.add(s); }
  // Bytes of the text `cell` shows; 0 for a number, a date or a boolean.
  uint64_t text_size(const Cell& cell) const {
    return cell.kind >= CellKind::Text && cell.text < strings.size() ? strings[cell.text].size() : 0;
  }
  // Makes room for `copies` more cells like `cell` (its text already in
  // the pool), or fails with a sentence naming the limit they would pass:
  // a text is kept once, but the preview spells out every cell showing it.
  Status count_cells(const Cell& cell, uint64_t copies, const SheetLimits& limits);
  // Sorts the cells into row-major order; a later cell at a taken position
  // replaces the earlier one.
  void normalise();
};

// Bounds on what one workbook may make us do: the inflated bytes of each
// part of a zipped workbook and of all parts together, and the cells read.
struct SheetLimits {
  uint64_t entry_bytes = 256ull << 20;
  uint64_t total_bytes = 1024ull << 20;
  uint64_t cells = 10'000'000;
  // Text of one cell, spaces and tabs spelled out included.
  uint64_t cell_text_bytes = 1u << 20;
  // Text of all cells together as the preview spells it out: a cell that
  // names a shared text, or repeats, counts the whole text each time.
  uint64_t text_bytes = 256ull << 20;
  // Rows × columns of the used range written to the preview.
  uint64_t area = 100'000'000;
};

class Workbook {
 public:
  virtual ~Workbook() = default;
  // Every sheet name in workbook order.
  virtual const std::vector<std::string>& sheet_names() const = 0;
  // The cells of sheet `index`; the failure is the reader's own text.
  virtual Result<SheetCells> read_sheet(size_t index) = 0;
};

// Opens a workbook by its content (a zip holding an OpenDocument
// spreadsheet or an Office Open XML workbook, XML or binary, or a compound
// file holding an Excel 97-2003 workbook). The failure is the reader's own text.
Result<std::unique_ptr<Workbook>> open_workbook(const std::string& path, const SheetLimits& limits = {});

Result<std::unique_ptr<Workbook>> open_xlsx(const std::string& path, const SheetLimits& limits);
Result<std::unique_ptr<Workbook>> open_ods(const std::string& path, const SheetLimits& limits);
Result<std::unique_ptr<Workbook>> open_xls(const std::string& path, const SheetLimits& limits);
Result<std::unique_ptr<Workbook>> open_xlsb(const std::string& path, const SheetLimits& limits);

// Column letters of a 0-based index: 0 A, 25 Z, 26 AA, 701 ZZ, 702 AAA.
std::string sheet_column_letters(uint64_t index);

// The text of a cell, or nothing for an empty one.
std::optional<std::string> sheet_cell_text(const SheetCells& sheet, const Cell& cell);

enum class ColumnKind : uint8_t { Int, Float, Bool, DateTime, Text };

// Milliseconds since 1970-01-01 of a spreadsheet serial date (days since
// 1899-12-30, or since 1904-01-01 for workbooks in the 1904 system), or
// nothing when no calendar date from year 1 to 9999 holds it.
std::optional<int64_t> serial_to_millis(double serial, bool date1904);

// "2024-01-31", "2024-01-31T12:30:00", "2024-01-31 12:30:00.5" → milliseconds.
std::optional<int64_t> iso_to_millis(std::string_view text);

// Whether a built-in number format of the Excel formats shows a date or time.
bool builtin_format_is_date(uint64_t id);
// Whether a format code shows a date or time: a y, m, d, h or s outside
// quoted text, escapes and bracketed colours or locales.
bool format_code_is_date(std::string_view code);

// The text of an Excel error code of the binary formats ("#DIV/0!", …).
std::string_view excel_error_text(uint8_t code);

// The number of a compressed number of the binary formats: 30 bits of an
// integer or of a double's top, divided by 100 when its lowest bit says so.
double excel_rk_number(uint32_t rk);

// UTF-16LE code units → UTF-8; a lone surrogate becomes U+FFFD.
void append_utf16le(std::string& out, const uint8_t* units, size_t count);

// A number as a cell holds it: Int when it is whole and exactly held by a
// double, else Float.
void set_number(Cell& cell, double value);
// A number of a cell whose style may show it as a date: a DateTime when
// style `style` is one of `date_styles` (marked not valid, the number kept,
// when no calendar date holds it), else as set_number gives it.
void set_styled_number(Cell& cell, double value, uint64_t style, const std::vector<bool>& date_styles, bool date1904);

}  // namespace fw::convert
