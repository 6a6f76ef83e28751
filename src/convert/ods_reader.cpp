// OpenDocument spreadsheets (ods): the tables of content.xml, their rows and
// cells with repeat counts, and the typed values of office:value-type.
#include <algorithm>

#include "base/ascii.hpp"
#include "convert/sheet.hpp"
#include "convert/xml_stream.hpp"

namespace fw::convert {

namespace {

constexpr std::string_view kOfficeNs = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr std::string_view kTableNs = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr std::string_view kTextNs = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr uint64_t kMaxRows = 1u << 20;
constexpr uint64_t kMaxCols = 1u << 14;

// Matches the namespace as well as the local name, so the prefixes a document picks do not matter.
// The pointer aims into attrs and must not outlive it; null means no match.
const XmlAttr* attr(const std::vector<XmlAttr>& attrs, std::string_view ns, std::string_view name) {
  for (const XmlAttr& a : attrs)
    if (a.name == name && a.ns == ns) return &a;
  return nullptr;
}

// "of:=TRUE()", "=FALSE()", …
bool boolean_formula(std::string_view f) {
  if (f.starts_with("of:")) f.remove_prefix(3);
  std::string upper;
  // Case and spaces are ignored, so "of:= true()" becomes "=TRUE()", while a longer formula such
  // as "=NOT(TRUE())" does not match.
  for (char c : f)
    if (c != ' ') upper += ascii_upper(c);
  return upper == "=TRUE()" || upper == "=FALSE()";
}

// A missing, unreadable or zero count means 1, so a row or cell takes up at least one place.
uint64_t repeat_count(const std::vector<XmlAttr>& attrs, std::string_view name) {
  const XmlAttr* a = attr(attrs, kTableNs, name);
  if (!a) return 1;
  auto n = parse_uint(a->value);
  return n && *n > 0 ? *n : 1;
}

// Reads the table names, and the cells of table `wanted` when one is given.
struct Content : XmlHandler {
  // Zero-based position among the top-level tables; empty in the pass that only collects names.
  std::optional<size_t> wanted;
  SheetLimits limits;
  std::vector<std::string> names;
  SheetCells out;

  int table_depth = 0;  // nested tables are not sheets
  bool reading = false;
  uint64_t row = 0, col = 0, row_repeat = 1;
  // The cell being read.
  bool in_cell = false;
  uint64_t col_repeat = 1;
  Cell cell;
  std::string buffer;
  // Set when the value comes from the cell's paragraphs and not from an attribute; otherwise its
  // characters are ignored.
  bool want_text = false;
  int paragraphs = 0;
  int skip = 0;  // inside an annotation
  bool in_paragraph = false;

  void start(std::string_view ns, std::string_view name, const std::vector<XmlAttr>& attrs) override {
    if (ns == kTableNs && name == "table") {
      // Nested tables are counted too, so that their end tags balance; at depth 2 the check below
      // skips their rows and cells.
      if (table_depth++ > 0) return;
      const XmlAttr* n = attr(attrs, kTableNs, "name");
      // Compared before the name is added, while names.size() is still this table's own index.
      // Going by position keeps two tables of the same name apart.
      reading = wanted && *wanted == names.size();
      names.push_back(n ? std::string(n->value) : std::string());
      row = 0;
      return;
    }
    if (!reading || table_depth != 1) return;
    if (ns == kTableNs && name == "table-row") {
      row_repeat = repeat_count(attrs, "number-rows-repeated");
      col = 0;
    } else if (ns == kTableNs && (name == "table-cell" || name == "covered-table-cell")) {
      // Covered cells go the same way because they take up columns; skipping them would shift the
      // cells after them to the left.
      start_cell(attrs);
    } else if (in_cell && ns == kOfficeNs && name == "annotation") {
      ++skip;
    } else if (in_cell && skip == 0 && ns == kTextNs) {
      if (name == "p" || name == "h") {
        // The newline goes between paragraphs, so the first one adds none.
        if (paragraphs++ > 0 && want_text) buffer += '\n';
        in_paragraph = true;
      } else if (name == "s" && want_text) {
        const XmlAttr* c = attr(attrs, kTextNs, "c");
        // Stands for a run of spaces: a count of 3 adds three, no count adds one. The cap of 1024
        // keeps a huge count from swelling the buffer before the size check.
        uint64_t n = c ? parse_uint(c->value).value_or(1) : 1;
        buffer.append(static_cast<size_t>(std::min<uint64_t>(n, 1024)), ' ');
        if (buffer.size() > limits.cell_text_bytes) failure = fail("a cell holds more text than this preview reads");
      } else if (name == "tab" && want_text) {
        buffer += '\t';
      } else if (name == "line-break" && want_text) {
        buffer += '\n';
      }
    }
  }

  void end(std::string_view ns, std::string_view name) override {
    if (ns == kTableNs && name == "table") {
      if (--table_depth == 0) reading = false;
      return;
    }
    if (!reading || table_depth != 1) return;
    if (ns == kTableNs && name == "table-row") {
      // Advances only at the end tag, so the row's cells all see its first index: a row at 2
      // repeated 3 times fills 2, 3 and 4, and the next one starts at 5.
      row += row_repeat;
      if (row > kMaxRows) row = kMaxRows;
    } else if (ns == kTableNs && (name == "table-cell" || name == "covered-table-cell")) {
      end_cell();
    } else if (in_cell && ns == kOfficeNs && name == "annotation") {
      --skip;
    } else if (in_cell && ns == kTextNs && (name == "p" || name == "h")) {
      in_paragraph = false;
    }
  }

  void text(std::string_view s) override {
    // Characters between elements, such as indentation, lie outside a paragraph and are dropped.
    if (in_cell && in_paragraph && skip == 0 && want_text) buffer.append(s);
    if (buffer.size() > limits.cell_text_bytes) failure = fail("a cell holds more text than this preview reads");
  }

  void start_cell(const std::vector<XmlAttr>& attrs) {
    in_cell = true;
    col_repeat = repeat_count(attrs, "number-columns-repeated");
    cell = Cell{};
    buffer.clear();
    want_text = false;
    paragraphs = 0;
    skip = 0;
    const XmlAttr* type = attr(attrs, kOfficeNs, "value-type");
    bool error = false;
    for (const XmlAttr& a : attrs)
      if (a.name == "value-type" && a.ns != kOfficeNs && a.value == "error") error = true;
    // The error mark wins over the office type, and the displayed text becomes the cell's text.
    if (error) {
      cell.kind = CellKind::Error;
      want_text = true;
      return;
    }
    if (!type) return;
    const std::string_view t = type->value;
    if (t == "float" || t == "percentage" || t == "currency") {
      const XmlAttr* v = attr(attrs, kOfficeNs, "value");
      if (auto number = v ? parse_double(v->value) : std::nullopt) set_number(cell, *number);
      // Calc keeps a cell of TRUE() or FALSE() as the number 1 or 0.
      const XmlAttr* formula = attr(attrs, kTableNs, "formula");
      if (cell.kind == CellKind::Int && formula && boolean_formula(formula->value)) {
        cell.kind = CellKind::Bool;
        cell.i = cell.i != 0;
      }
    } else if (t == "boolean") {
      const XmlAttr* v = attr(attrs, kOfficeNs, "boolean-value");
      cell.kind = CellKind::Bool;
      cell.i = v && (v->value == "true" || v->value == "1");
    } else if (t == "date") {
      const XmlAttr* v = attr(attrs, kOfficeNs, "date-value");
      if (v) {
        if (auto ms = iso_to_millis(v->value)) {
          cell.kind = CellKind::DateTime;
          cell.i = *ms;
        } else {
          // A date that does not convert to milliseconds keeps its source text instead of being
          // lost.
          cell.kind = CellKind::IsoDateTime;
          cell.text = out.add_string(v->value);
        }
      }
    } else if (t == "time") {
      const XmlAttr* v = attr(attrs, kOfficeNs, "time-value");
      if (v) {
        cell.kind = CellKind::IsoDuration;
        cell.text = out.add_string(v->value);
      }
    } else if (t == "string") {
      cell.kind = CellKind::Text;
      // The attribute takes precedence; paragraphs are read only when it is absent.
      if (const XmlAttr* v = attr(attrs, kOfficeNs, "string-value"))
        cell.text = out.add_string(v->value);
      else
        want_text = true;
    }
  }

  void end_cell() {
    in_cell = false;
    const uint64_t first = col;
    // Moves on before any return, so empty cells still push later ones along: a cell at 2 repeated
    // 3 times leaves col at 5.
    col = std::min(col + col_repeat, kMaxCols);  // past the last column stays there
    if (want_text) {
      // An empty string cell is dropped here, but an error cell without text stays.
      if (buffer.empty() && cell.kind == CellKind::Text) return;
      cell.text = out.add_string(buffer);
    }
    // Has to precede the bounds check: a repeated empty cell may pad a row up to or past the edge,
    // and that is no failure.
    if (cell.kind == CellKind::Empty) return;
    if (first >= kMaxCols || row >= kMaxRows) {
      failure = fail("a cell lies beyond the last row or column a sheet can have");
      return;
    }
    const uint64_t cols = std::min(col_repeat, kMaxCols - first);
    // A repeat that crosses the edge is clipped: 10 repeats from row 1048570 leave 6.
    const uint64_t rows = std::min(row_repeat, kMaxRows - row);
    // The text is kept once for every repeat, but each repeat shows it.
    if (Status room = out.count_cells(cell, cols * rows, limits); !room) {
      failure = room.error();
      return;
    }
    // Reached only once count_cells() has accepted the whole block, so a tiny file with large
    // repeat counts is refused before the vector grows.
    for (uint64_t r = 0; r < rows; ++r) {
      for (uint64_t c = 0; c < cols; ++c) {
        Cell copy = cell;
        copy.row = static_cast<uint32_t>(row + r);
        copy.col = static_cast<uint32_t>(first + c);
        out.cells.push_back(copy);
      }
    }
  }
};

// Keeps the archive open and parses content.xml afresh on each read_sheet(); only the names from
// the first pass are stored.
class OdsWorkbook : public Workbook {
 public:
  static Result<std::unique_ptr<Workbook>> open(const std::string& path, const SheetLimits& limits) {
    auto wb = std::unique_ptr<OdsWorkbook>(new OdsWorkbook);
    wb->limits_ = limits;
    FW_TRY(wb->zip_, ZipParts::open(path, limits));
    if (!wb->zip_->has("content.xml")) return fail("no content part in the archive");
    Content names;
    FW_TRY_STATUS(wb->zip_->parse("content.xml", names));
    wb->names_ = std::move(names.names);
    return std::unique_ptr<Workbook>(std::move(wb));
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  Result<SheetCells> read_sheet(size_t index) override {
    Content content;
    // An index past the last table matches nothing and yields no cells, not an error.
    content.wanted = index;
    content.limits = limits_;
    FW_TRY_STATUS(zip_->parse("content.xml", content));
    content.out.normalise();
    return std::move(content.out);
  }

 private:
  SheetLimits limits_;
  std::unique_ptr<ZipParts> zip_;
  std::vector<std::string> names_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_ods(const std::string& path, const SheetLimits& limits) {
  return OdsWorkbook::open(path, limits);
}

}  // namespace fw::convert
