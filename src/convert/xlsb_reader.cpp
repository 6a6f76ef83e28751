// Binary Office Open XML workbooks (xlsb): the same package as an xlsx,
// whose workbook, shared strings, styles and sheets are parts of binary
// records (a variable-length type and size, then the body).
#include <cstring>
#include <functional>
#include <map>
#include <unordered_map>

#include "convert/sheet.hpp"
#include "convert/xml_stream.hpp"

namespace fw::convert {

namespace {

constexpr const char* kBadRecords = "its binary records are damaged";

// Record types.
constexpr uint32_t kRowHeader = 0, kCellBlank = 1, kCellRk = 2, kCellError = 3, kCellBool = 4, kCellReal = 5,
                   kCellText = 6, kCellShared = 7, kFormulaText = 8, kFormulaNumber = 9, kFormulaBool = 10,
                   kFormulaError = 11, kSharedItem = 19, kFormat = 44, kXf = 47, kWorkbookProps = 153,
                   kSheetEntry = 156, kBeginCellXfs = 617, kEndCellXfs = 618;

// The bytes are joined from the low end up, so the result does not depend on the machine's byte
// order. The top byte is widened to uint32_t first because a value of 128 or more shifted by 24
// would not fit a signed int.
uint32_t u32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A record body read from the front.
struct Body {
  const uint8_t* p;
  size_t left;
  // Once a read asks for more than is left, this stays false and later reads give 0 or an empty
  // string without moving. A caller can therefore read several fields in a row and test it once at
  // the end.
  bool ok = true;
  bool need(size_t n) {
    if (left < n) ok = false;
    return ok;
  }
  uint32_t u32v() {
    if (!need(4)) return 0;
    uint32_t v = u32(p);
    p += 4;
    left -= 4;
    return v;
  }
  uint16_t u16v() {
    if (!need(2)) return 0;
    uint16_t v = u16(p);
    p += 2;
    left -= 2;
    return v;
  }
  uint8_t u8v() {
    if (!need(1)) return 0;
    --left;
    return *p++;
  }
  double f64v() {
    double v = 0;
    if (!need(8)) return 0;
    // The double may start at any address inside the record, so it is copied out instead of being
    // read through a cast pointer.
    std::memcpy(&v, p, 8);
    p += 8;
    left -= 8;
    return v;
  }
  // A count of UTF-16 units and the units; a count of 0xFFFFFFFF is no
  // text when `nullable`.
  std::string text(size_t most_bytes, bool* too_long = nullptr, bool nullable = false) {
    const uint32_t count = u32v();
    if (!ok || (nullable && count == 0xFFFFFFFFu)) return {};
    // Dividing avoids an overflow in 2 * count: with 9 bytes left, a count of 5 is refused because
    // 5 > 4. This test comes before the length limit, so a count the body cannot hold is damage
    // and leaves `too_long` alone.
    if (count > left / 2) {
      ok = false;
      return {};
    }
    std::string out;
    // Each UTF-16 unit needs at least one byte of UTF-8, so a count above the limit is refused
    // before any conversion. The size is tested again afterwards because a unit can take three
    // bytes: 10 such units make 30.
    if (uint64_t{count} > most_bytes) {
      if (too_long) *too_long = true;
      ok = false;
      return {};
    }
    append_utf16le(out, p, count);
    if (out.size() > most_bytes) {
      if (too_long) *too_long = true;
      ok = false;
      return {};
    }
    p += 2 * size_t{count};
    left -= 2 * size_t{count};
    return out;
  }
};

using RecordSink = std::function<Status(uint32_t type, Body body)>;

// Cuts the inflated bytes of a part into records, whatever pieces they
// arrive in; a record longer than `most` is refused before it is gathered.
class RecordSplitter {
 public:
  RecordSplitter(RecordSink sink, size_t most) : sink_(std::move(sink)), most_(most) {}

  Status feed(std::string_view chunk) {
    buffer_.append(chunk);
    size_t at = 0;
    while (true) {
      // The header is read with a copy of the position. If the record turns out to be incomplete,
      // `at` still marks its first byte and the next chunk starts over from there.
      size_t k = at;
      uint32_t type = 0;
      uint64_t size = 0;
      bool whole = false;
      if (!header(k, type, size, whole)) return fail(kBadRecords);
      if (!whole) break;
      // The stated size is judged before waiting for the body, so a huge size in a header cannot
      // make the buffer grow towards it.
      if (size > most_) return fail("a record is larger than this preview reads");
      if (buffer_.size() - k < size) break;
      // The body points into `buffer_` and is valid only during the sink call, since the erase
      // below moves the bytes. A sink must copy whatever it wants to keep.
      Body body{reinterpret_cast<const uint8_t*>(buffer_.data()) + k, static_cast<size_t>(size)};
      FW_TRY_STATUS(sink_(type, body));
      at = k + static_cast<size_t>(size);
    }
    // Finished records are removed once per chunk, not one by one, so the unfinished tail is moved
    // down a single time.
    buffer_.erase(0, at);
    return {};
  }

  // Bytes left over once the part ended are a record cut short.
  Status finish() const { return buffer_.empty() ? Status{} : fail(kBadRecords); }

 private:
  // The type (1 or 2 bytes of 7 bits) and size (1 to 4 bytes of 7 bits) at
  // `k`; `whole` false when the buffer ends inside them. False when damaged.
  bool header(size_t& k, uint32_t& type, uint64_t& size, bool& whole) const {
    const auto* b = reinterpret_cast<const uint8_t*>(buffer_.data());
    const size_t n = buffer_.size();
    whole = false;
    // The low seven bits come first and the high bit means another byte follows. The bytes 9C 01
    // give 28 + (1 << 7) = 156, a sheet entry. A second byte with its high bit set is damage.
    for (int i = 0; i < 2; ++i) {
      if (k >= n) return true;
      type |= uint32_t{b[k] & 0x7Fu} << (7 * i);
      if (!(b[k++] & 0x80)) break;
      if (i == 1) return false;
    }
    // Four bytes of seven bits allow sizes up to 268,435,455. A fourth byte that announces a fifth
    // is damage.
    for (int i = 0; i < 4; ++i) {
      if (k >= n) return true;
      size |= uint64_t{b[k] & 0x7Fu} << (7 * i);
      if (!(b[k++] & 0x80)) break;
      if (i == 3) return false;
    }
    whole = true;
    return true;
  }

  RecordSink sink_;
  size_t most_;
  std::string buffer_;
};

Status read_records(ZipParts& zip, const std::string& part, const SheetLimits& limits, RecordSink sink) {
  // Plain ASCII takes two bytes in UTF-16 for one in UTF-8, hence the doubling; the extra 65,536
  // bytes leave room for the other fields of a record. A text limit of 1,000 bytes gives 67,536.
  // The cap of 1 GiB keeps the cast to size_t in range.
  const size_t most = static_cast<size_t>(std::min<uint64_t>(limits.cell_text_bytes * 2 + (1u << 16), 1u << 30));
  RecordSplitter split(std::move(sink), most);
  // A failure in the sink goes back through feed and ends the read. The leftover check runs only
  // after the whole part has been read without one.
  FW_TRY_STATUS(zip.read(part, [&](std::string_view chunk) { return split.feed(chunk); }));
  return split.finish();
}

class XlsbWorkbook : public ZipWorkbook {
 public:
  static Result<std::unique_ptr<Workbook>> open(const std::string& path, const SheetLimits& limits) {
    auto wb = std::unique_ptr<XlsbWorkbook>(new XlsbWorkbook);
    FW_TRY_STATUS(wb->open_package(path, limits, "xl/workbook.bin", ".bin",
                                   [&](const std::string& main, std::vector<std::string>& rel_ids) {
                                     return read_records(*wb->zip_, main, limits, [&](uint32_t type, Body b) -> Status {
                                       if (type == kWorkbookProps) {
                                         // Only the lowest bit selects the 1904 date system. A
                                         // body too short to hold the flags reads as 0 and so
                                         // means 1900 dates.
                                         wb->date1904_ = b.u32v() & 1;
                                       } else if (type == kSheetEntry) {
                                         b.u32v();  // visibility
                                         b.u32v();  // tab id
                                         std::string rel = b.text(1024, nullptr, true);
                                         std::string name = b.text(1024);
                                         if (!b.ok) return fail(kBadRecords);
                                         // The relationship id and the name are pushed together,
                                         // even when the id is empty, so one index finds both.
                                         rel_ids.push_back(std::move(rel));
                                         wb->names_.push_back(std::move(name));
                                       }
                                       return {};
                                     });
                                   }));
    return std::unique_ptr<Workbook>(std::move(wb));
  }

  Result<SheetCells> read_sheet(size_t index) override {
    FW_TRY(const std::string part, open_sheet(index));
    SheetCells out;
    std::unordered_map<uint32_t, uint32_t> pooled;  // shared string → pool
    uint32_t row = 0;
    FW_TRY_STATUS(read_records(*zip_, part, limits_, [&](uint32_t type, Body b) -> Status {
      if (type == kRowHeader) {
        // Cell records carry a column but no row, so this value holds for the cells that follow
        // until the next row header.
        row = b.u32v();
        return b.ok ? Status{} : fail(kBadRecords);
      }
      if (type < kCellBlank || type > kFormulaError || type == kCellBlank) return {};
      Cell cell;
      cell.row = row;
      cell.col = b.u32v();
      // The style index is the low 24 bits; the top byte holds other flags and would spoil the
      // lookup in `date_styles_`.
      const uint32_t style = b.u32v() & 0xFFFFFF;
      if (!b.ok) return fail(kBadRecords);
      auto number = [&](double v) { set_styled_number(cell, v, style, date_styles_, date1904_); };
      bool too_long = false;
      switch (type) {
        case kCellRk:
          number(excel_rk_number(b.u32v()));
          break;
        case kCellReal:
        case kFormulaNumber:
          number(b.f64v());
          break;
        case kCellBool:
        case kFormulaBool:
          cell.kind = CellKind::Bool;
          cell.i = b.u8v() != 0;
          break;
        case kCellError:
        case kFormulaError:
          cell.kind = CellKind::Error;
          cell.text = out.add_string(excel_error_text(b.u8v()));
          break;
        case kCellText:
        case kFormulaText: {
          std::string text = b.text(limits_.cell_text_bytes, &too_long);
          if (too_long) return fail("a cell holds more text than this preview reads");
          // An empty text makes no cell, as with an empty shared string below. Damaged text is
          // empty too, so `ok` is tested here to let it reach the failure after the switch.
          if (b.ok && text.empty()) return {};
          cell.kind = CellKind::Text;
          cell.text = out.add_string(text);
          break;
        }
        case kCellShared: {
          const uint32_t item = b.u32v();
          if (!b.ok) break;
          if (item >= shared_.size()) return fail("a cell names a shared string that does not exist");
          if (shared_[item].empty()) return {};
          // The first cell to name an item copies its text into this sheet's pool; later cells
          // reuse that pool index, so a string repeated in a thousand cells is stored once.
          auto [it, added] = pooled.try_emplace(item, 0);
          if (added) it->second = out.add_string(shared_[item]);
          cell.kind = CellKind::Text;
          cell.text = it->second;
          break;
        }
        default:
          return {};
      }
      if (!b.ok) return fail(kBadRecords);
      // The cell is counted before it is stored, so one that breaks a limit never enters
      // `out.cells`.
      FW_TRY_STATUS(out.count_cells(cell, 1, limits_));
      out.cells.push_back(cell);
      return {};
    }));
    out.normalise();
    return out;
  }

 private:
  Status load_common() override {
    // A workbook without this part leaves `shared_` empty, and then a cell that names a shared
    // string fails the range check in read_sheet.
    if (zip_->has(shared_part_)) {
      uint64_t text = 0;
      FW_TRY_STATUS(read_records(*zip_, shared_part_, limits_, [&](uint32_t type, Body b) -> Status {
        if (type != kSharedItem) return {};
        b.u8v();  // rich-text and phonetic flags: what follows the text
        bool too_long = false;
        std::string item = b.text(limits_.cell_text_bytes, &too_long);
        if (too_long) return fail("a cell holds more text than this preview reads");
        if (!b.ok) return fail(kBadRecords);
        if (shared_.size() >= limits_.cells)
          return fail("it has more than " + std::to_string(limits_.cells) +
                      " shared strings, more than this preview reads");
        text += item.size();
        if (text > limits_.text_bytes)
          return fail("its cells hold more than " + std::to_string(limits_.text_bytes >> 20) +
                      " MB of text, more than this preview reads");
        // Empty items are kept as well, because cells name strings by position and a gap would
        // shift the later ones.
        shared_.push_back(std::move(item));
        return {};
      }));
    }
    if (zip_->has(styles_part_)) {
      std::map<uint16_t, bool> custom;  // format id → date
      std::vector<uint16_t> xf_formats;
      bool in_cell_xfs = false;
      FW_TRY_STATUS(read_records(*zip_, styles_part_, limits_, [&](uint32_t type, Body b) -> Status {
        if (type == kFormat) {
          const uint16_t id = b.u16v();
          std::string code = b.text(1u << 16);
          // A format code that is damaged or over 65,536 bytes is passed over without failing the
          // workbook; its id is then judged as a built-in one.
          if (b.ok) custom[id] = format_code_is_date(code);
        } else if (type == kBeginCellXfs) {
          // The same record type also describes named styles in another list. Cells index only the
          // list between these two markers, so records outside it must not be counted.
          in_cell_xfs = true;
        } else if (type == kEndCellXfs) {
          in_cell_xfs = false;
        } else if (type == kXf && in_cell_xfs) {
          b.u16v();  // parent
          xf_formats.push_back(b.u16v());
          if (xf_formats.size() > limits_.cells) return fail(kBadRecords);
        }
        return {};
      }));
      // Formats are resolved after the whole part is read, so the order of its records does not
      // matter. Entry k of `date_styles_` answers for style k, and a custom code wins over the
      // built-in meaning of the same id.
      for (uint16_t id : xf_formats) {
        auto it = custom.find(id);
        date_styles_.push_back(it != custom.end() ? it->second : builtin_format_is_date(id));
      }
    }
    return {};
  }

  std::vector<std::string> shared_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_xlsb(const std::string& path, const SheetLimits& limits) {
  return XlsbWorkbook::open(path, limits);
}

}  // namespace fw::convert
