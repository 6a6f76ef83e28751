// Office Open XML workbooks (xlsx, xlsm): the workbook part and its
// relationships name the sheets, shared strings and styles (which number
// formats are dates) give the cells their values.
#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>

#include "base/ascii.hpp"
#include "convert/sheet.hpp"
#include "convert/xml_stream.hpp"

namespace fw::convert {

namespace {

// The transitional and strict forms of the format use different namespaces for the same
// relationship attribute, so both are accepted.
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kRelNsStrict = "http://purl.oclc.org/ooxml/officeDocument/relationships";

struct WorkbookPart : XmlHandler {
  struct Sheet {
    std::string name, rel;
  };
  std::vector<Sheet> sheets;
  bool date1904 = false;
  void start(std::string_view, std::string_view name, const std::vector<XmlAttr>& attrs) override {
    if (name == "workbookPr") {
      if (const XmlAttr* d = find(attrs, "date1904")) date1904 = d->value == "1" || d->value == "true";
    } else if (name == "sheet") {
      Sheet s;
      if (const XmlAttr* n = find(attrs, "name")) s.name = std::string(n->value);
      // The id counts only in a relationships namespace; a plain `id` attribute is ignored. A
      // sheet without one is still added with an empty `rel`, which keeps the sheets in workbook
      // order.
      for (const XmlAttr& a : attrs)
        if (a.name == "id" && (a.ns == kRelNs || a.ns == kRelNsStrict)) s.rel = std::string(a.value);
      sheets.push_back(std::move(s));
    }
  }
  void end(std::string_view, std::string_view) override {}
};

// The shared strings: the text runs of each item, without phonetic runs,
// kept end to end in one buffer so that many short items cost little.
struct SharedStrings : XmlHandler {
  uint64_t most = 0;
  uint64_t most_text = 0;  // bytes of one item
  std::string joined;
  // For the items "ab", "" and "cde", `joined` is "abcde" and `ends` is 2, 2, 5. Item 1 is then
  // the empty range from 2 to 2, and item 2 runs from 2 to 5.
  std::vector<uint64_t> ends;  // item k is joined[ends[k-1], ends[k])
  uint64_t start_of_item = 0;
  bool in_item = false, in_text = false;
  int phonetic = 0;
  void start(std::string_view, std::string_view name, const std::vector<XmlAttr>&) override {
    if (name == "si") {
      in_item = true;
      // Whatever lies past the last finished item is dropped, so the new item begins exactly at
      // `start_of_item`.
      joined.resize(start_of_item);
    } else if (name == "rPh") {
      ++phonetic;
    } else if (name == "t" && in_item && phonetic == 0) {
      // An item of formatted text has several runs, each with its own `t`. They are appended in
      // turn, so runs "ab" and "cd" make the one string "abcd".
      in_text = true;
    }
  }
  void end(std::string_view, std::string_view name) override {
    if (name == "si") {
      if (ends.size() >= most) {
        // Handler methods return nothing, so an error is left in `failure` and the method returns
        // at once.
        failure = fail("it has more than " + std::to_string(most) + " shared strings, more than this preview reads");
        return;
      }
      ends.push_back(joined.size());
      start_of_item = joined.size();
      in_item = false;
    } else if (name == "rPh") {
      --phonetic;
    } else if (name == "t") {
      in_text = false;
    }
  }
  void text_piece(std::string_view s) {
    // Length is measured from the start of the item, so the limit covers all its runs and pieces
    // together. With 10 bytes already held and a limit of 12, a piece of 2 fits and a piece of 3
    // is refused before it is appended.
    if (joined.size() - start_of_item + s.size() > most_text) {
      failure = fail("a cell holds more text than this preview reads");
      return;
    }
    joined.append(s);
  }
  void text(std::string_view s) override {
    if (in_text) text_piece(s);
  }
};

// The shared strings as the sheets see them: one block that each sheet's
// pool shares, and where each item ends in it.
struct SharedTable {
  // This starts as an empty string, not a null pointer, so a workbook without shared strings still
  // has a valid block.
  std::shared_ptr<const std::string> text = std::make_shared<const std::string>();
  std::vector<uint64_t> ends;
};

struct Styles : XmlHandler {
  std::map<uint64_t, bool> custom;  // numFmtId → date
  std::vector<uint64_t> xf_formats;
  bool in_cell_xfs = false;
  void start(std::string_view, std::string_view name, const std::vector<XmlAttr>& attrs) override {
    if (name == "numFmt") {
      // A format lacking its id or its code, or with an id that is no number, is skipped.
      const XmlAttr* id = find(attrs, "numFmtId");
      const XmlAttr* code = find(attrs, "formatCode");
      if (id && code)
        if (auto n = parse_uint(id->value)) custom[*n] = format_code_is_date(code->value);
    } else if (name == "cellXfs") {
      in_cell_xfs = true;
    } else if (name == "xf" && in_cell_xfs) {
      const XmlAttr* id = find(attrs, "numFmtId");
      // Cells refer to styles by position, so an entry is pushed even when its format id is
      // missing or unreadable; 0 stands in for it.
      xf_formats.push_back(id ? parse_uint(id->value).value_or(0) : 0);
    }
  }
  void end(std::string_view, std::string_view name) override {
    // Named styles use `xf` elements as well, in a list of their own, so collecting stops where
    // the cell list ends.
    if (name == "cellXfs") in_cell_xfs = false;
  }
  std::vector<bool> date_styles() const {
    std::vector<bool> out;
    out.reserve(xf_formats.size());
    for (uint64_t id : xf_formats) {
      auto it = custom.find(id);
      out.push_back(it != custom.end() ? it->second : builtin_format_is_date(id));
    }
    return out;
  }
};

// "BC12" → column 54, row 11 (0-based); none for anything else.
bool parse_ref(std::string_view ref, uint64_t& col, uint64_t& row) {
  size_t k = 0;
  uint64_t c = 0;
  while (k < ref.size() && ascii_letter(ref[k])) {
    // Letters count from A = 1, as there is no zero digit: "XFD" is 24 * 676 + 6 * 26 + 4 = 16384,
    // which becomes column 16383 once 1 is taken off below.
    c = c * 26 + static_cast<uint64_t>(ascii_upper(ref[k]) - 'A' + 1);
    if (++k > 3) return false;
  }
  if (k == 0) return false;
  auto r = parse_uint(ref.substr(k));
  // Rows run from 1 to 1,048,576, so "A0" and "A1048577" are refused. Both outputs are written
  // only after every test has passed.
  if (!r || *r == 0 || *r > (1u << 20)) return false;
  col = c - 1;
  row = *r - 1;
  return true;
}

struct SheetPart : XmlHandler {
  // This and `date_styles` are borrowed from the workbook. They must be set before parsing and
  // outlive it, as finish_cell follows them without a null check.
  const SharedTable* shared = nullptr;
  const std::vector<bool>* date_styles = nullptr;
  bool date1904 = false;
  SheetLimits limits;
  SheetCells out;
  // Where each shared string went in `out.strings` once a cell named it:
  // every cell that names it shares that one copy.
  std::vector<uint32_t> pooled;
  // Marks a shared string that no cell of this sheet has named yet.
  static constexpr uint32_t kNotPooled = UINT32_MAX;

  uint64_t next_row = 0, row = 0, next_col = 0;
  bool in_cell = false, in_value = false, in_inline = false, in_inline_text = false;
  int phonetic = 0;
  std::string type, value, inline_text;
  uint64_t col = 0, style = 0;

  void start(std::string_view, std::string_view name, const std::vector<XmlAttr>& attrs) override {
    if (name == "row") {
      // The row number is optional. After a row with r="5", which is index 4, a row without a
      // number takes index 5.
      row = next_row;
      if (const XmlAttr* r = find(attrs, "r")) {
        auto n = parse_uint(r->value);
        if (!n || *n == 0 || *n > (1u << 20)) {
          failure = fail("a row number is out of range");
          return;
        }
        row = *n - 1;
      }
      next_row = row + 1;
      next_col = 0;
    } else if (name == "c") {
      in_cell = true;
      // A cell may omit its reference and then sits right after the previous one: after B3 comes
      // column C. The counter goes back to 0 at each row.
      col = next_col;
      if (const XmlAttr* r = find(attrs, "r")) {
        uint64_t c = 0, rr = 0;
        // Three letters can reach column 18,277 ("ZZZ"), beyond the last sheet column, so the
        // width of 16,384 is tested here as well.
        if (!parse_ref(r->value, c, rr) || c >= 16384) {
          failure = fail("a cell reference is malformed");
          return;
        }
        col = c;
        row = rr;
      }
      next_col = col + 1;
      const XmlAttr* t = find(attrs, "t");
      // A cell without a type holds a number, so "n" sends it to the last branch of finish_cell.
      type = t ? std::string(t->value) : std::string("n");
      const XmlAttr* s = find(attrs, "s");
      style = s ? parse_uint(s->value).value_or(0) : 0;
      // One handler serves the whole sheet, so the texts of the previous cell must go, or an empty
      // cell would inherit its value.
      value.clear();
      inline_text.clear();
    } else if (in_cell && name == "v") {
      in_value = true;
    } else if (in_cell && name == "is") {
      in_inline = true;
    } else if (in_inline && name == "rPh") {
      ++phonetic;
    } else if (in_inline && name == "t" && phonetic == 0) {
      in_inline_text = true;
    }
  }

  void end(std::string_view, std::string_view name) override {
    if (name == "v") {
      in_value = false;
    } else if (name == "t") {
      in_inline_text = false;
    } else if (name == "rPh") {
      --phonetic;
    } else if (name == "is") {
      in_inline = false;
    } else if (name == "c" && in_cell) {
      in_cell = false;
      // The cell is built at its closing tag because its value and inline text arrive after the
      // opening one.
      finish_cell();
    }
  }

  void text(std::string_view s) override {
    if (in_value) value.append(s);
    if (in_inline_text) inline_text.append(s);
    // Text can come in several pieces, so the total gathered so far is tested after each one, not
    // the length of the piece.
    if (value.size() > limits.cell_text_bytes || inline_text.size() > limits.cell_text_bytes)
      failure = fail("a cell holds more text than this preview reads");
  }

  uint32_t shared_string(size_t index) {
    // The table is set up when the first cell names a shared string, so a sheet without any pays
    // nothing for it. The caller has already checked that `index` is below the number of items,
    // which also means the table is not empty after this.
    if (pooled.empty()) {
      pooled.assign(shared->ends.size(), kNotPooled);
      shared_block = out.strings.share(shared->text);
    }
    if (pooled[index] == kNotPooled) {
      // An item begins where the one before it ends. With ends 2, 2, 5, index 2 gives begin 2 and
      // length 3. Only this range is registered with the pool; the text stays in the shared block.
      const uint64_t begin = index == 0 ? 0 : shared->ends[index - 1];
      pooled[index] = out.strings.add_shared(shared_block, begin, static_cast<uint32_t>(shared->ends[index] - begin));
    }
    return pooled[index];
  }
  uint32_t shared_block = 0;

  void finish_cell() {
    Cell cell;
    cell.row = static_cast<uint32_t>(row);
    cell.col = static_cast<uint32_t>(col);
    // Inline text must be tested before the empty value, because such a cell keeps its text in
    // `inline_text` and usually has no `v`.
    if (type == "inlineStr") {
      cell.kind = CellKind::Text;
      cell.text = out.add_string(inline_text);
    } else if (value.empty()) {
      return;  // a cell with a style and no value, or a formula giving ""
    } else if (type == "s") {
      auto index = parse_uint(value);
      if (!index || *index >= shared->ends.size()) {
        failure = fail("a cell names a shared string that does not exist");
        return;
      }
      cell.kind = CellKind::Text;
      cell.text = shared_string(static_cast<size_t>(*index));
    } else if (type == "str") {
      cell.kind = CellKind::Text;
      cell.text = out.add_string(value);
    } else if (type == "b") {
      cell.kind = CellKind::Bool;
      cell.i = value == "1" || value == "true";
    } else if (type == "e") {
      cell.kind = CellKind::Error;
      cell.text = out.add_string(value);
    } else if (type == "d") {
      cell.kind = CellKind::IsoDateTime;
      cell.text = out.add_string(value);
    } else {
      // This branch takes "n" and any type not named above. The message quotes at most 40 bytes of
      // the value, to stay short.
      auto number = parse_double(value);
      if (!number) {
        failure = fail("a cell holds a number that cannot be read: " + value.substr(0, 40));
        return;
      }
      set_styled_number(cell, *number, style, *date_styles, date1904);
    }
    // The limits are checked before the cell is stored, so a refused cell is left out.
    if (Status room = out.count_cells(cell, 1, limits); !room) {
      failure = room.error();
      return;
    }
    out.cells.push_back(cell);
  }
};

class XlsxWorkbook : public ZipWorkbook {
 public:
  static Result<std::unique_ptr<Workbook>> open(const std::string& path, const SheetLimits& limits) {
    auto wb = std::unique_ptr<XlsxWorkbook>(new XlsxWorkbook);
    // Shared strings and styles belong to the workbook's relationships by
    // type; their usual names are taken when the relationships omit them.
    FW_TRY_STATUS(wb->open_package(path, limits, "xl/workbook.xml", ".xml",
                                   [&](const std::string& main, std::vector<std::string>& rel_ids) -> Status {
                                     WorkbookPart book;
                                     // The part is parsed into a local object first; a failure
                                     // here returns before the names or the date system of the
                                     // workbook are touched.
                                     FW_TRY_STATUS(wb->zip_->parse(main, book));
                                     wb->date1904_ = book.date1904;
                                     for (auto& s : book.sheets) {
                                       wb->names_.push_back(s.name);
                                       rel_ids.push_back(s.rel);
                                     }
                                     return {};
                                   }));
    return std::unique_ptr<Workbook>(std::move(wb));
  }

  Result<SheetCells> read_sheet(size_t index) override {
    FW_TRY(const std::string part, open_sheet(index));
    SheetPart sheet;
    sheet.shared = &shared_;
    sheet.date_styles = &date_styles_;
    sheet.date1904 = date1904_;
    sheet.limits = limits_;
    FW_TRY_STATUS(zip_->parse(part, sheet));
    sheet.out.normalise();
    // `out` is a member of a local object, which C++ does not move on return by itself. Without
    // the explicit move, all cells and strings would be copied.
    return std::move(sheet.out);
  }

 private:
  Status load_common() override {
    if (zip_->has(shared_part_)) {
      SharedStrings sst;
      sst.most = limits_.cells;
      sst.most_text = limits_.cell_text_bytes;
      // The texts are shorter than their part: room for them at once,
      // never a copy of what is read so far.
      sst.joined.reserve(zip_->stated_size(shared_part_));
      FW_TRY_STATUS(zip_->parse(shared_part_, sst));
      // The buffer is moved into a constant block, so the sheets can share the text without it
      // changing under them. `ends` must come from the same parse, since its offsets are valid
      // only for that text.
      shared_.text = std::make_shared<const std::string>(std::move(sst.joined));
      shared_.ends = std::move(sst.ends);
    }
    if (zip_->has(styles_part_)) {
      Styles styles;
      FW_TRY_STATUS(zip_->parse(styles_part_, styles));
      // Without a styles part the list stays empty, and read_sheet hands it on to the cells in
      // that state.
      date_styles_ = styles.date_styles();
    }
    return {};
  }

  SharedTable shared_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_xlsx(const std::string& path, const SheetLimits& limits) {
  return XlsxWorkbook::open(path, limits);
}

}  // namespace fw::convert
