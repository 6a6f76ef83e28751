// Excel 97-2003 workbooks (xls, and the Excel 95 form): the workbook stream
// of the compound file, its globals (sheets, shared strings, number formats,
// date system) and the cells of one sheet, with the cached results of
// formulas, booleans as booleans and dates and times by their formats.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <unordered_map>

#include "base/ascii.hpp"
#include "convert/sheet.hpp"

namespace fw::convert {

namespace {

constexpr const char* kDamaged = "the compound file is damaged or cut short";
constexpr const char* kBadRecords = "its workbook records are damaged";

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened before the shift, since shifting an int of 128 or more by 24 would reach
// the sign bit. Callers check that four bytes are there.
uint32_t u32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
// Uses memcpy because records leave doubles at any alignment. The bytes are taken in the machine's
// own order, which has to be little-endian as in the file.
double f64(const uint8_t* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
const uint8_t* bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// ---- The compound file: sectors chained by the allocation table, small
// streams kept in the mini stream.

class CompoundFile {
 public:
  // Only a view is kept, so the file's bytes must outlive this object; workbook_stream returns a
  // copy that no longer needs them.
  explicit CompoundFile(std::string_view file) : file_(file) {}

  // Follows the header to the allocation table, the table to the directory, and the directory
  // entry to the stream itself. The allocation table has to come first because the later chains
  // are walked through it.
  Result<std::string> workbook_stream() {
    if (file_.size() < 512) return fail(kDamaged);
    const uint8_t* h = bytes(file_);
    shift_ = u16(h + 0x1E);
    // Shifts of 9 and 12 mean sectors of 512 and 4096 bytes. The mini sector shift must be 6
    // because the mini chain below is read in units of 64 bytes.
    if ((shift_ != 9 && shift_ != 12) || u16(h + 0x20) != 6) return fail("it is not an Excel 97-2003 compound file");
    size_ = size_t{1} << shift_;
    FW_TRY_STATUS(read_fat(h));
    FW_TRY(std::string dir, chain(u32(h + 0x30), fat_, size_, nullptr));
    if (dir.size() < 128) return fail(kDamaged);
    const uint8_t* root = bytes(dir);
    const uint8_t* found = nullptr;
    for (size_t at = 0; at + 128 <= dir.size(); at += 128) {
      const uint8_t* e = bytes(dir) + at;
      if (e[0x42] != 2) continue;
      std::string name;
      // The stored length is in bytes and counts the closing NUL; it is capped at the 32 units the
      // name field holds.
      append_utf16le(name, e, std::min<size_t>(u16(e + 0x40) / 2, 32));
      while (!name.empty() && name.back() == '\0') name.pop_back();
      ascii_lower_in_place(name);
      // `workbook` wins wherever it stands, and `book`, the Excel 95 name, is taken only while
      // nothing else is found.
      if (name == "workbook" || (name == "book" && !found)) found = e;
    }
    if (!found) return fail("it holds no workbook stream");
    const uint64_t size = u32(found + 0x78);
    if (size > file_.size()) return fail(kDamaged);
    std::string data;
    // Streams below the header's cutoff live in the mini stream, whose own table numbers 64-byte
    // units instead of sectors.
    if (size < u32(h + 0x38)) {
      // The mini stream is the root entry's stream; its table is a chain
      // of its own.
      FW_TRY(std::string mini_table, chain(u32(h + 0x3C), fat_, size_, nullptr));
      std::vector<uint32_t> mini_fat(mini_table.size() / 4);
      for (size_t k = 0; k < mini_fat.size(); ++k) mini_fat[k] = u32(bytes(mini_table) + 4 * k);
      FW_TRY(std::string mini, chain(u32(root + 0x74), fat_, size_, nullptr));
      FW_TRY(data, chain(u32(found + 0x74), mini_fat, 64, &mini));
    } else {
      FW_TRY(data, chain(u32(found + 0x74), fat_, size_, nullptr));
    }
    if (data.size() < size) return fail(kDamaged);
    // Chains come in whole units: a stream of 5000 bytes in 512-byte sectors arrives as 5120 and
    // is cut back here.
    data.resize(size);
    return data;
  }

 private:
  // A sector of the file; the last one may be cut short.
  std::string_view sector(uint32_t n) const {
    // Sector 0 follows a header that fills one whole sector, hence the one added; in 64 bits the
    // shift cannot overflow.
    const uint64_t at = (uint64_t{n} + 1) << shift_;
    if (at >= file_.size()) return {};
    return file_.substr(at, size_);
  }

  Status read_fat(const uint8_t* h) {
    const uint64_t count = u32(h + 0x2C);
    // The table cannot have more sectors than the file; checking this first bounds the memory
    // reserved from a number in the file.
    if (count > file_.size() / size_ + 1) return fail(kDamaged);
    std::vector<uint32_t> sectors;
    // The header lists the first 109 sectors of the table; the loop after this one follows linked
    // sectors for the rest.
    for (size_t k = 0; k < 109 && sectors.size() < count; ++k) sectors.push_back(u32(h + 0x4C + 4 * k));
    uint32_t next = u32(h + 0x44);
    for (uint64_t hops = 0; sectors.size() < count; ++hops) {
      std::string_view s = sector(next);
      if (s.size() < size_ || hops > count) return fail(kDamaged);
      // The last four bytes of a linked sector name the next one, so one of 512 bytes yields 127
      // entries and not 128.
      for (size_t k = 0; k + 1 < size_ / 4 && sectors.size() < count; ++k) sectors.push_back(u32(bytes(s) + 4 * k));
      next = u32(bytes(s) + size_ - 4);
    }
    fat_.reserve(count * (size_ / 4));
    for (uint32_t n : sectors) {
      std::string_view s = sector(n);
      if (s.size() < size_) return fail(kDamaged);
      for (size_t k = 0; k < size_ / 4; ++k) fat_.push_back(u32(bytes(s) + 4 * k));
    }
    return {};
  }

  // The bytes of the chain from `start`: sectors of the file, or of `mini`
  // in 64-byte units.
  Result<std::string> chain(uint32_t start, const std::vector<uint32_t>& table, size_t unit,
                            const std::string* mini) const {
    std::string out;
    // Each sector of a chain lies in its source, and none comes twice: a
    // chain with more sectors than its source holds loops.
    const uint64_t most = (mini ? mini->size() : file_.size()) / unit + 1;
    // Numbers from 0xFFFFFFFA up are markers, among them the end of a chain, so a start that is
    // already one gives an empty result. table[n] in the step is in range because the body has
    // checked n.
    for (uint32_t n = start; n < 0xFFFFFFFA; n = table[n]) {
      if (n >= table.size() || out.size() / unit >= most) return fail(kDamaged);
      std::string_view part;
      if (mini) {
        if (uint64_t{n} * unit < mini->size()) part = std::string_view(*mini).substr(uint64_t{n} * unit, unit);
      } else {
        part = sector(n);
      }
      if (part.empty()) return fail(kDamaged);
      out.append(part);
      // A cut-off last sector is filled with zeros, so the size stays a multiple of the unit,
      // which the loop check counts by.
      if (part.size() < unit) out.append(unit - part.size(), '\0');
    }
    return out;
  }

  std::string_view file_;
  unsigned shift_ = 9;
  size_t size_ = 512;
  // Entry n holds the number of the sector that follows sector n in its chain.
  std::vector<uint32_t> fat_;
};

// ---- Records of the workbook stream.

constexpr uint16_t kFormula = 0x0006, kEof = 0x000A, kDateMode = 0x0022, kFilePass = 0x002F, kContinue = 0x003C,
                   kCodePage = 0x0042, kBoundSheet = 0x0085, kMulRk = 0x00BD, kRString = 0x00D6, kXf = 0x00E0,
                   kSst = 0x00FC, kLabelSst = 0x00FD, kNumber = 0x0203, kLabel = 0x0204, kBoolErr = 0x0205,
                   kString = 0x0207, kRk = 0x027E, kFormat = 0x041E, kBof = 0x0809;

// The parts are views into the workbook stream and must not outlive it. data() needs at least one
// part, which next provides when it answers true.
struct Record {
  uint16_t type = 0;
  std::vector<std::string_view> parts;  // the record, then its CONTINUE records
  std::string_view data() const { return parts.front(); }
};

class Records {
 public:
  Records(std::string_view stream, size_t at) : s_(stream), at_(at) {}
  // The next record with its continuations; false at the end of the stream.
  Result<bool> next(Record& r) {
    // Less than a record header left counts as the end, not as damage.
    if (at_ + 4 > s_.size()) return false;
    r.parts.clear();
    r.type = u16(bytes(s_) + at_);
    FW_TRY(std::string_view first, body());
    r.parts.push_back(first);
    while (at_ + 4 <= s_.size() && u16(bytes(s_) + at_) == kContinue) {
      FW_TRY(std::string_view more, body());
      r.parts.push_back(more);
    }
    return true;
  }

 private:
  // Reads the body of the record whose header is at at_ and moves past it. The caller has made
  // sure the four header bytes are there.
  Result<std::string_view> body() {
    const size_t n = u16(bytes(s_) + at_ + 2);
    if (at_ + 4 + n > s_.size()) return fail(kBadRecords);
    std::string_view b = s_.substr(at_ + 4, n);
    at_ += 4 + n;
    return b;
  }
  std::string_view s_;
  size_t at_;
};

// Windows-1252 for the 8-bit texts of Excel 95 files; 0x80-0x9F differ
// from Latin-1.
constexpr uint16_t kCp1252High[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                      0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Widens each byte to a UTF-16 unit, which is right for Latin-1 as its codes equal the first 256
// of Unicode. With cp1252, 0x80 becomes 0x20AC, the euro sign.
void append_8bit(std::string& out, const uint8_t* p, size_t n, bool cp1252) {
  for (size_t k = 0; k < n; ++k) {
    uint16_t unit = p[k];
    if (cp1252 && unit >= 0x80 && unit < 0xA0) unit = kCp1252High[unit - 0x80];
    const uint8_t le[2] = {static_cast<uint8_t>(unit & 0xFF), static_cast<uint8_t>(unit >> 8)};
    append_utf16le(out, le, 1);
  }
}

// Reads across a record and its continuations. Plain bytes run on from one
// part to the next; the characters of a text start each new part with a
// byte telling whether they are one or two bytes wide.
class Pieces {
 public:
  // Refers to the record's parts, so the record must stay alive and must not be given to
  // Records::next while this reads it.
  explicit Pieces(const Record& r, size_t skip = 0) : parts_(r.parts), at_(skip) {}
  // Copies n bytes, or only moves past them when out is null. On false some of them may already be
  // consumed, so callers give up on the record.
  bool take(uint8_t* out, size_t n) {
    while (n > 0) {
      if (part_ >= parts_.size()) return false;
      const size_t here = std::min(n, parts_[part_].size() - std::min(at_, parts_[part_].size()));
      if (here == 0) {
        ++part_;
        at_ = 0;
        continue;
      }
      if (out) {
        std::memcpy(out, parts_[part_].data() + at_, here);
        out += here;
      }
      at_ += here;
      n -= here;
    }
    return true;
  }
  bool skip(uint64_t n) {
    while (n > 0) {
      const size_t chunk = static_cast<size_t>(std::min<uint64_t>(n, 1 << 16));
      if (!take(nullptr, chunk)) return false;
      n -= chunk;
    }
    return true;
  }
  bool chars(std::string& out, size_t count, bool wide, size_t most_bytes) {
    while (count > 0) {
      if (part_ >= parts_.size()) return false;
      // The width can change in mid-text: a text of 10 characters may leave 6 as single bytes
      // here, and a next part starting with 1 then holds the other 4 in 8 bytes.
      if (at_ >= parts_[part_].size()) {
        if (++part_ >= parts_.size() || parts_[part_].empty()) return false;
        wide = parts_[part_][0] & 1;
        at_ = 1;
        continue;
      }
      const size_t width = wide ? 2 : 1;
      const size_t here = std::min(count, (parts_[part_].size() - at_) / width);
      // Happens when a two-byte character has one byte left in this part; a character split over
      // two parts is refused.
      if (here == 0) return false;
      const uint8_t* p = bytes(parts_[part_]) + at_;
      if (wide)
        append_utf16le(out, p, here);
      else
        append_8bit(out, p, here, false);
      // Tested after appending, so out ends up past the limit, and that is how read_text tells a
      // long text from a damaged one.
      if (out.size() > most_bytes) return false;
      at_ += here * width;
      count -= here;
    }
    return true;
  }

 private:
  const std::vector<std::string_view>& parts_;
  size_t part_ = 0;
  size_t at_ = 0;
};

struct Globals {
  bool biff8 = true;
  bool date1904 = false;
  bool cp1252 = true;
  std::vector<std::string> sst;
  std::vector<bool> date_xf;  // by XF index
  struct Sheet {
    std::string name;
    uint32_t offset;
  };
  std::vector<Sheet> sheets;
};

// A text of the form the record gives: a count of characters (16 bits, or
// 8 for the short form), in BIFF8 a flags byte with optional rich-text runs
// and extension data, then the characters.
Result<std::string> read_text(Pieces& in, bool biff8, bool short_count, bool cp1252, size_t most_bytes,
                              bool* too_long = nullptr) {
  uint8_t head[2] = {};
  size_t count = 0;
  if (short_count) {
    if (!in.take(head, 1)) return fail(kBadRecords);
    count = head[0];
  } else {
    if (!in.take(head, 2)) return fail(kBadRecords);
    count = u16(head);
  }
  std::string out;
  if (!biff8) {
    std::string raw(count, '\0');
    if (!in.take(reinterpret_cast<uint8_t*>(raw.data()), count)) return fail(kBadRecords);
    append_8bit(out, reinterpret_cast<const uint8_t*>(raw.data()), count, cp1252);
    return out;
  }
  uint8_t flags = 0;
  if (!in.take(&flags, 1)) return fail(kBadRecords);
  uint16_t runs = 0;
  uint32_t extension = 0;
  uint8_t b[4];
  // The sizes of runs and extension stand before the characters but their data after them. Both
  // are skipped at the end, or the next text of a shared-string table would start in the wrong
  // place.
  if (flags & 0x08) {
    if (!in.take(b, 2)) return fail(kBadRecords);
    runs = u16(b);
  }
  if (flags & 0x04) {
    if (!in.take(b, 4)) return fail(kBadRecords);
    extension = u32(b);
  }
  if (!in.chars(out, count, flags & 0x01, most_bytes)) {
    if (too_long && out.size() > most_bytes) *too_long = true;
    return fail(kBadRecords);
  }
  if (!in.skip(uint64_t{runs} * 4 + extension)) return fail(kBadRecords);
  return out;
}

// Reads from the start of the stream to the first EOF record. Formats are only collected on the
// way and matched with the cell styles after the loop, so the order of the two record types does
// not matter.
Result<Globals> read_globals(std::string_view stream, const SheetLimits& limits) {
  Globals g;
  Records records(stream, 0);
  Record r;
  FW_TRY(bool any, records.next(r));
  if (!any || r.type != kBof || r.data().size() < 4) {
    if (any && (r.type == 0x0009 || r.type == 0x0209 || r.type == 0x0409))
      return fail("it is an Excel workbook older than Excel 95, which this preview does not read");
    return fail(kBadRecords);
  }
  const uint16_t version = u16(bytes(r.data()));
  if (version != 0x0600 && version != 0x0500) return fail(kBadRecords);
  g.biff8 = version == 0x0600;
  std::map<uint16_t, bool> custom;  // format id → date
  std::vector<uint16_t> xf_formats;
  while (true) {
    FW_TRY(bool more, records.next(r));
    if (!more || r.type == kEof) break;
    const std::string_view d = r.data();
    switch (r.type) {
      case kFilePass:
        return fail("the workbook is protected by a password");
      case kDateMode:
        if (d.size() >= 2) g.date1904 = u16(bytes(d)) == 1;
        break;
      case kCodePage:
        if (d.size() >= 2) g.cp1252 = u16(bytes(d)) == 1252 || u16(bytes(d)) == 0x8000;
        break;
      case kFormat: {
        if (d.size() < 2) return fail(kBadRecords);
        Pieces in(r, 2);
        FW_TRY(std::string code, read_text(in, g.biff8, !g.biff8, g.cp1252, limits.cell_text_bytes));
        custom[u16(bytes(d))] = format_code_is_date(code);
        break;
      }
      case kXf:
        if (d.size() < 4) return fail(kBadRecords);
        // Cells name a style by its position here, so each XF record must add one entry; a short
        // one fails because leaving it out would shift the rest.
        xf_formats.push_back(u16(bytes(d) + 2));
        break;
      case kBoundSheet: {
        if (d.size() < 7) return fail(kBadRecords);
        Pieces in(r, 6);
        FW_TRY(std::string name, read_text(in, g.biff8, true, g.cp1252, 1024));
        // Worksheets only: charts, macro and module sheets hold no cells.
        if (static_cast<uint8_t>(d[5]) == 0) g.sheets.push_back({std::move(name), u32(bytes(d))});
        break;
      }
      case kSst: {
        if (d.size() < 8) return fail(kBadRecords);
        const uint32_t unique = u32(bytes(d) + 4);
        Pieces in(r, 8);
        // The count is the file's claim; the loop stops at the first text it cannot read, so a
        // false count costs no more than the data present.
        for (uint32_t k = 0; k < unique; ++k) {
          bool too_long = false;
          auto text = read_text(in, true, false, g.cp1252, limits.cell_text_bytes, &too_long);
          if (!text) {
            if (too_long) return fail("a cell holds more text than this preview reads");
            // Some writers count more strings than they store.
            if (k > 0) break;
            return text.error();
          }
          g.sst.push_back(std::move(*text));
        }
        break;
      }
      default:
        break;
    }
  }
  g.date_xf.reserve(xf_formats.size());
  for (uint16_t id : xf_formats) {
    auto it = custom.find(id);
    // A format defined in the file goes before the built-in meaning of its id.
    g.date_xf.push_back(it != custom.end() ? it->second : builtin_format_is_date(id));
  }
  return g;
}

class SheetReader {
 public:
  SheetReader(const Globals& g, const SheetLimits& limits) : g_(g), limits_(limits) {}

  Result<SheetCells> read(std::string_view stream, uint32_t offset) {
    if (offset >= stream.size()) return fail(kBadRecords);
    Records records(stream, offset);
    Record r;
    FW_TRY(bool any, records.next(r));
    if (!any || r.type != kBof) return fail(kBadRecords);
    int depth = 1;
    std::optional<Cell> pending;  // a formula whose text comes in the next STRING record
    while (depth > 0) {
      FW_TRY(bool more, records.next(r));
      // A stream that stops without its EOF record still gives the cells read so far.
      if (!more) break;
      if (r.type == kBof) {
        ++depth;
        continue;
      }
      if (r.type == kEof) {
        --depth;
        continue;
      }
      // Deeper levels are streams nested in the sheet, such as embedded charts, whose records are
      // not cells of this sheet.
      if (depth > 1) continue;
      if (r.type == kString) {
        if (pending) {
          Pieces in(r);
          FW_TRY(std::string text, text_of(in, false));
          if (!text.empty()) {
            pending->kind = CellKind::Text;
            pending->text = out_.add_string(text);
            FW_TRY_STATUS(push(*pending));
          }
          pending.reset();
        }
        continue;
      }
      FW_TRY_STATUS(cell_record(r, pending));
    }
    out_.normalise();
    return std::move(out_);
  }

 private:
  Result<std::string> text_of(Pieces& in, bool short_count) {
    bool too_long = false;
    auto text = read_text(in, g_.biff8, short_count, g_.cp1252, limits_.cell_text_bytes, &too_long);
    if (!text && too_long) return fail("a cell holds more text than this preview reads");
    return text;
  }

  Status push(const Cell& cell) {
    // The text must be in the pool before this, because count_cells looks up its size by index.
    FW_TRY_STATUS(out_.count_cells(cell, 1, limits_));
    out_.cells.push_back(cell);
    return {};
  }

  Status number(Cell cell, uint16_t xf, double value) {
    if (xf < g_.date_xf.size() && g_.date_xf[xf]) {
      cell.kind = CellKind::DateTime;
      if (auto ms = serial_to_millis(value, g_.date1904)) {
        cell.i = *ms;
      } else {
        cell.valid = false;
        cell.f = value;
      }
    } else {
      set_number(cell, value);
    }
    return push(cell);
  }

  Status error(Cell cell, uint8_t code) {
    cell.kind = CellKind::Error;
    cell.text = out_.add_string(excel_error_text(code));
    return push(cell);
  }

  Status cell_record(const Record& r, std::optional<Cell>& pending) {
    const std::string_view d = r.data();
    const uint8_t* p = bytes(d);
    switch (r.type) {
      case kNumber:
      case kRk:
      case kMulRk:
      case kLabelSst:
      case kLabel:
      case kRString:
      case kBoolErr:
      case kFormula:
        break;
      default:
        // Returns before the reset below, so records that may stand between a formula and its
        // STRING record, such as a shared formula, leave the waiting cell alone.
        return {};
    }
    // Another cell has begun, so a STRING record from here on no longer belongs to the earlier
    // formula.
    pending.reset();
    if (d.size() < 6) return fail(kBadRecords);
    Cell cell;
    cell.row = u16(p);
    cell.col = u16(p + 2);
    const uint16_t xf = u16(p + 4);
    switch (r.type) {
      case kNumber:
        if (d.size() < 14) return fail(kBadRecords);
        return number(cell, xf, f64(p + 6));
      case kRk:
        if (d.size() < 10) return fail(kBadRecords);
        return number(cell, xf, excel_rk_number(u32(p + 6)));
      // Three cells take 24 bytes: 4 of row and first column, three pairs of 6, and 2 for the last
      // column. The loop runs at 4, 10 and 16 and stops at 22, as 22 + 8 is past the end.
      case kMulRk: {
        // (xf, rk) pairs from the first column, then the last column.
        for (size_t at = 4; at + 6 + 2 <= d.size(); at += 6, ++cell.col)
          FW_TRY_STATUS(number(cell, u16(p + at), excel_rk_number(u32(p + at + 2))));
        return {};
      }
      case kLabelSst: {
        if (d.size() < 10) return fail(kBadRecords);
        const uint32_t index = u32(p + 6);
        if (index >= g_.sst.size()) return fail("a cell names a shared string that does not exist");
        const std::string& text = g_.sst[index];
        if (text.empty()) return {};
        // A shared string is copied to the sheet's pool at its first use; later cells reuse its
        // index.
        auto [it, added] = pooled_.try_emplace(index, 0);
        if (added) it->second = out_.add_string(text);
        cell.kind = CellKind::Text;
        cell.text = it->second;
        return push(cell);
      }
      case kLabel:
      case kRString: {
        Pieces in(r, 6);
        FW_TRY(std::string text, text_of(in, false));
        if (text.empty()) return {};
        cell.kind = CellKind::Text;
        cell.text = out_.add_string(text);
        return push(cell);
      }
      case kBoolErr:
        if (d.size() < 8) return fail(kBadRecords);
        if (p[7]) return error(cell, p[6]);
        cell.kind = CellKind::Bool;
        cell.i = p[6] != 0;
        return push(cell);
      case kFormula: {
        if (d.size() < 20) return fail(kBadRecords);
        // The cached result: a number, or a marker 0xFFFF in its top
        // bytes and its kind in the first byte.
        if (u16(p + 12) != 0xFFFF) return number(cell, xf, f64(p + 6));
        switch (p[6]) {
          case 0:
            // Only the position is known yet; read adds the text and pushes the cell, or drops it
            // when another cell comes first.
            pending = cell;
            return {};
          case 1:
            cell.kind = CellKind::Bool;
            cell.i = p[8] != 0;
            return push(cell);
          case 2:
            return error(cell, p[8]);
          default:
            return {};  // an empty text
        }
      }
      default:
        return {};
    }
  }

  const Globals& g_;
  const SheetLimits& limits_;
  SheetCells out_;
  std::unordered_map<uint32_t, uint32_t> pooled_;  // shared string → pool
};

class XlsWorkbook : public Workbook {
 public:
  static Result<std::unique_ptr<Workbook>> open(const std::string& path, const SheetLimits& limits) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return fail("the file cannot be opened");
    const auto size = static_cast<uint64_t>(in.tellg());
    // Checked before the buffer is allocated, as the whole file is read into memory.
    if (size > limits.total_bytes) return fail("it is larger than this preview reads");
    std::string file(size, '\0');
    in.seekg(0);
    if (!in.read(file.data(), static_cast<std::streamsize>(size))) return fail("the file cannot be read");
    auto wb = std::unique_ptr<XlsWorkbook>(new XlsWorkbook);
    wb->limits_ = limits;
    // The stream is a copy, so the file's bytes can go when this function ends.
    FW_TRY(wb->stream_, CompoundFile(file).workbook_stream());
    FW_TRY(wb->globals_, read_globals(wb->stream_, limits));
    // Same order and length as globals_.sheets, so an index into the names also picks the sheet.
    for (const auto& s : wb->globals_.sheets) wb->names_.push_back(s.name);
    return std::unique_ptr<Workbook>(std::move(wb));
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  Result<SheetCells> read_sheet(size_t index) override {
    if (index >= globals_.sheets.size()) return fail("the workbook has no such sheet");
    // A new reader each time, so sheets can be read in any order and more than once.
    return SheetReader(globals_, limits_).read(stream_, globals_.sheets[index].offset);
  }

 private:
  // A copy, because the caller's limits may be a temporary and SheetReader keeps only a reference.
  SheetLimits limits_;
  std::string stream_;
  Globals globals_;
  std::vector<std::string> names_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_xls(const std::string& path, const SheetLimits& limits) {
  return XlsWorkbook::open(path, limits);
}

}  // namespace fw::convert
