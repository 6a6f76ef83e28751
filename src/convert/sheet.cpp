/*
 * Holds the cells a workbook reader gathers from one sheet and turns raw spreadsheet values into
 * typed cells and cell texts. A reader puts a text in the pool, stores its index in the cell,
 * passes the cell through count_cells and appends it, then calls normalise once all are in. Pool
 * indices follow the order of insertion and stay valid as the pool grows. The free functions
 * convert serial dates, ISO dates, number formats and packed numbers, and keep no state.
 */
#include "convert/sheet.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/ascii.hpp"
#include "base/civil_date.hpp"
#include "base/utf8.hpp"
#include "columnar/display.hpp"

namespace fw::convert {

namespace {

constexpr int64_t kMsPerDay = 86'400'000;

void append_2(std::string& out, int64_t v) {
  out += static_cast<char>('0' + (v / 10) % 10);
  out += static_cast<char>('0' + v % 10);
}

// Splits into days and a rest that is not negative, since division rounds toward zero: -1 ms gives
// day 0 and rest -1, which becomes day -1 and 86,399,999 ms, shown as 23:59:59 of 1969-12-31.
// Milliseconds are dropped.
std::string datetime_text(int64_t ms) {
  int64_t days = ms / kMsPerDay;
  int64_t rest = ms % kMsPerDay;
  if (rest < 0) {
    rest += kMsPerDay;
    --days;
  }
  std::string out;
  columnar::append_date(days, out);
  const int64_t seconds = rest / 1000;
  out += ' ';
  append_2(out, seconds / 3600);
  out += ':';
  append_2(out, seconds / 60 % 60);
  out += ':';
  append_2(out, seconds % 60);
  return out;
}

std::string number_text(double v) {
  std::string out;
  columnar::append_double(v, out);
  return out;
}

bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t k = 0; k < n; ++k) {
    char c = s[at + k];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

}  // namespace

uint32_t TextPool::add(std::string_view text) {
  // The offset is taken before the append, so it marks where the new text starts; block 0 stands
  // for own_.
  items_.push_back({own_.size(), static_cast<uint32_t>(text.size()), 0});
  own_.append(text);
  return static_cast<uint32_t>(items_.size() - 1);
}

uint32_t TextPool::share(std::shared_ptr<const std::string> block) {
  blocks_.push_back(std::move(block));
  return static_cast<uint32_t>(blocks_.size() - 1);
}

uint32_t TextPool::add_shared(uint32_t block, uint64_t offset, uint32_t size) {
  items_.push_back({offset, size, block});
  return static_cast<uint32_t>(items_.size() - 1);
}

// The view points into the block, so one into own_ may dangle after the next add.
std::string_view TextPool::operator[](size_t index) const {
  const Item& item = items_[index];
  const std::string& block = item.block == 0 ? own_ : *blocks_[item.block];
  return std::string_view(block).substr(item.offset, item.size);
}

Status SheetCells::count_cells(const Cell& cell, uint64_t copies, const SheetLimits& limits) {
  const uint64_t text = text_size(cell);
  // Subtracting from the limit rather than adding to the count keeps a huge `copies` from wrapping
  // round.
  if (copies > limits.cells || cells.size() > limits.cells - copies)
    return fail("it has more than " + std::to_string(limits.cells) + " cells, more than this preview reads");
  // Dividing the bytes left avoids an overflowing product: with 100 bytes left and a text of 30,
  // three copies fit and four fail.
  if (text > 0 && (copies > (limits.text_bytes - text_bytes) / text))
    return fail("its cells hold more than " + std::to_string(limits.text_bytes >> 20) +
                " MB of text, more than this preview reads");
  text_bytes += copies * text;
  return {};
}

void SheetCells::normalise() {
  auto before = [](const Cell& a, const Cell& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; };
  // The sort is stable so that cells at one position stay in reading order, which lets the last
  // one win below.
  if (!std::is_sorted(cells.begin(), cells.end(), before)) std::stable_sort(cells.begin(), cells.end(), before);
  // Keep the last cell of each position, in place.
  size_t kept = 0;
  for (size_t k = 0; k < cells.size(); ++k) {
    if (kept > 0 && cells[kept - 1].row == cells[k].row && cells[kept - 1].col == cells[k].col)
      cells[kept - 1] = cells[k];
    else
      cells[kept++] = cells[k];
  }
  cells.resize(kept);
}

// Letters have no zero digit, so one is taken off at each carry: 702 gives A, then 702 / 26 - 1 =
// 26 gives A, then 0 gives A, hence AAA.
std::string sheet_column_letters(uint64_t index) {
  std::string out;
  uint64_t n = index;
  while (true) {
    out.insert(out.begin(), static_cast<char>('A' + n % 26));
    if (n < 26) break;
    n = n / 26 - 1;
  }
  return out;
}

std::optional<std::string> sheet_cell_text(const SheetCells& sheet, const Cell& cell) {
  switch (cell.kind) {
    case CellKind::Empty:
      return std::nullopt;
    case CellKind::Int:
      return std::to_string(cell.i);
    case CellKind::Float:
      return number_text(cell.f);
    case CellKind::Bool:
      return std::string(cell.i ? "true" : "false");
    case CellKind::DateTime:
      return cell.valid ? datetime_text(cell.i) : number_text(cell.f);
    case CellKind::Text:
    case CellKind::IsoDateTime:
    case CellKind::IsoDuration:
    case CellKind::Error:
      return cell.text < sheet.strings.size() ? std::string(sheet.strings[cell.text]) : std::string();
  }
  return std::nullopt;
}

std::optional<int64_t> serial_to_millis(double serial, bool date1904) {
  if (!std::isfinite(serial) || serial < 0) return std::nullopt;
  // 1900 system: day 0 is 1899-12-30 for serials from 61 on; the system
  // counts a 29 February 1900 that never was, so earlier serials are one
  // day later than that count says.
  int64_t epoch_days;  // days from 1970-01-01 to the system's day 0
  if (date1904) {
    epoch_days = days_from_civil(1904, 1, 1);
  } else {
    epoch_days = days_from_civil(1899, 12, 30);
    // Serial 1 becomes 1900-01-01 and 59 becomes 1900-02-28; 60, the day that never was, falls on
    // 1 March as 61 does.
    if (serial < 61) epoch_days += 1;
  }
  // Rounding to whole milliseconds takes up the error of a binary fraction. Serial 25569.5 of the
  // 1900 system ends as 43,200,000, noon of 1970-01-01.
  const double ms = std::round(serial * static_cast<double>(kMsPerDay));
  const double max_ms = static_cast<double>(days_from_civil(10000, 1, 1) - epoch_days) * kMsPerDay;
  // Compared as doubles before the cast, since a value past the int64_t range has no defined
  // conversion.
  if (ms >= max_ms) return std::nullopt;
  return static_cast<int64_t>(ms) + epoch_days * kMsPerDay;
}

std::optional<int64_t> iso_to_millis(std::string_view s) {
  int y, mo, d;
  if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' || !digits(s, 8, 2, d))
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
  int64_t ms = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * kMsPerDay;
  // The day has to survive a round trip: 2023-02-30 comes back as 2 March and is refused.
  if (civil_from_days(days_from_civil(y, mo, d)).day != static_cast<unsigned>(d)) return std::nullopt;
  if (s.size() == 10) return ms;
  if (s[10] != 'T' && s[10] != ' ') return std::nullopt;
  int h, mi, sec;
  if (!digits(s, 11, 2, h) || s.size() < 16 || s[13] != ':' || !digits(s, 14, 2, mi)) return std::nullopt;
  sec = 0;
  size_t at = 16;
  if (at < s.size() && s[at] == ':') {
    if (!digits(s, 17, 2, sec)) return std::nullopt;
    at = 19;
  }
  if (h > 23 || mi > 59 || sec > 60) return std::nullopt;
  ms += (h * 3600 + mi * 60 + sec) * 1000ll;
  if (at < s.size() && s[at] == '.') {
    int64_t frac = 0, scale = 100;
    // Each digit weighs a tenth of the one before: .25 adds 200 and 50 ms. From the fourth digit
    // on the scale is 0, so finer digits are read but add nothing.
    for (++at; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at) {
      frac += (s[at] - '0') * scale;
      scale /= 10;
    }
    ms += frac;
  }
  return at == s.size() ? std::optional<int64_t>(ms) : std::nullopt;
}

bool builtin_format_is_date(uint64_t id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58) ||
         (id >= 71 && id <= 81);
}

bool format_code_is_date(std::string_view code) {
  bool quoted = false;
  for (size_t k = 0; k < code.size(); ++k) {
    char c = code[k];
    if (quoted) {
      if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '\\' || c == '_' || c == '*') {
      // The character after a backslash, underscore or asterisk is not a format letter, so it is
      // jumped over.
      ++k;
    } else if (c == '[') {
      size_t close = code.find(']', k);
      if (close == std::string_view::npos) return false;
      std::string_view inside = code.substr(k + 1, close - k - 1);
      // [h], [mm], [ss]: elapsed time.
      if (!inside.empty() && (inside[0] == 'h' || inside[0] == 'H' || inside[0] == 'm' || inside[0] == 'M' ||
                              inside[0] == 's' || inside[0] == 'S'))
        return true;
      k = close;
    } else if (c == ';') {
      break;  // the first section decides
    } else {
      char l = ascii_lower(c);
      if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's') return true;
    }
  }
  return false;
}

std::string_view excel_error_text(uint8_t code) {
  switch (code) {
    case 0x00:
      return "#NULL!";
    case 0x07:
      return "#DIV/0!";
    case 0x0F:
      return "#VALUE!";
    case 0x17:
      return "#REF!";
    case 0x1D:
      return "#NAME?";
    case 0x24:
      return "#NUM!";
    case 0x2A:
      return "#N/A";
    case 0x2B:
      return "#GETTING_DATA";
    default:
      return "#ERROR!";
  }
}

// Bit 1 picks an integer and bit 0 a division by 100. 495 has both: shifted right by two it is
// 123, giving 1.23. Without bit 1 the upper 30 bits are the top of a double whose other bits are
// zero, so 0x3FF00000 is 1.0.
double excel_rk_number(uint32_t rk) {
  double v;
  if (rk & 2) {
    v = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    const uint64_t high = uint64_t{rk & 0xFFFFFFFCu} << 32;
    std::memcpy(&v, &high, sizeof v);
  }
  return rk & 1 ? v / 100 : v;
}

void append_utf16le(std::string& out, const uint8_t* units, size_t count) {
  append_utf16(out, std::string_view(reinterpret_cast<const char*>(units), 2 * count), false);
}

void set_number(Cell& cell, double value) {
  // The bound is 2 to the 53rd: beyond it doubles no longer hold every whole number, so the value
  // stays a Float.
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) <= 9007199254740992.0) {
    cell.kind = CellKind::Int;
    cell.i = static_cast<int64_t>(value);
  } else {
    cell.kind = CellKind::Float;
    cell.f = value;
  }
}

void set_styled_number(Cell& cell, double value, uint64_t style, const std::vector<bool>& date_styles, bool date1904) {
  if (style >= date_styles.size() || !date_styles[style]) return set_number(cell, value);
  cell.kind = CellKind::DateTime;
  if (auto ms = serial_to_millis(value, date1904)) {
    cell.i = *ms;
  } else {
    cell.valid = false;
    cell.f = value;
  }
}

}  // namespace fw::convert
