// Excel 97-2003 workbooks (xls) through libfreexl: its sheet list, and the
// cells of the sheet made active, with dates and times already told apart.
#include <freexl.h>

#include "convert/sheet.hpp"

namespace fw::convert {

namespace {

std::string freexl_text(int code) {
  switch (code) {
    case FREEXL_FILE_NOT_FOUND:
      return "the file cannot be opened";
    case FREEXL_INSUFFICIENT_MEMORY:
      return "there is not enough memory to read it";
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE:
    case FREEXL_CFBF_INVALID_SECTOR_SIZE:
      return "it is not an Excel 97-2003 compound file";
    case FREEXL_CFBF_READ_ERROR:
    case FREEXL_CFBF_SEEK_ERROR:
    case FREEXL_CFBF_EMPTY_FAT_CHAIN:
    case FREEXL_CFBF_ILLEGAL_FAT_ENTRY:
      return "the compound file is damaged or cut short";
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
      return "it holds no workbook stream";
    case FREEXL_BIFF_INVALID_BOF:
    case FREEXL_BIFF_INVALID_SST:
    case FREEXL_BIFF_ILLEGAL_SST_INDEX:
      return "its workbook records are damaged";
    default:
      return "the workbook cannot be read (error " + std::to_string(code) + ")";
  }
}

class XlsWorkbook : public Workbook {
 public:
  static Result<std::unique_ptr<Workbook>> open(const std::string& path, const SheetLimits& limits) {
    auto wb = std::unique_ptr<XlsWorkbook>(new XlsWorkbook);
    wb->limits_ = limits;
    int rc = freexl_open(path.c_str(), &wb->handle_);
    if (rc != FREEXL_OK) return fail(freexl_text(rc));
    unsigned int info = 0;
    if (freexl_get_info(wb->handle_, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED)
      return fail("the workbook is protected by a password");
    if (freexl_get_info(wb->handle_, FREEXL_BIFF_DATEMODE, &info) != FREEXL_OK) info = FREEXL_BIFF_DATEMODE_1900;
    unsigned int count = 0;
    if ((rc = freexl_get_info(wb->handle_, FREEXL_BIFF_SHEET_COUNT, &count)) != FREEXL_OK) return fail(freexl_text(rc));
    for (unsigned short k = 0; k < count; ++k) {
      const char* name = nullptr;
      if ((rc = freexl_get_worksheet_name(wb->handle_, k, &name)) != FREEXL_OK) return fail(freexl_text(rc));
      wb->names_.emplace_back(name ? name : "");
    }
    return std::unique_ptr<Workbook>(std::move(wb));
  }

  ~XlsWorkbook() override {
    if (handle_) freexl_close(handle_);
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  Result<SheetCells> read_sheet(size_t index) override {
    int rc = freexl_select_active_worksheet(handle_, static_cast<unsigned short>(index));
    if (rc != FREEXL_OK) return fail(freexl_text(rc));
    unsigned int rows = 0;
    unsigned short cols = 0;
    if ((rc = freexl_worksheet_dimensions(handle_, &rows, &cols)) != FREEXL_OK) return fail(freexl_text(rc));
    SheetCells out;
    for (unsigned int r = 0; r < rows; ++r) {
      for (unsigned short c = 0; c < cols; ++c) {
        FreeXL_CellValue v;
        if ((rc = freexl_get_cell_value(handle_, r, c, &v)) != FREEXL_OK) return fail(freexl_text(rc));
        Cell cell;
        cell.row = r;
        cell.col = c;
        switch (v.type) {
          case FREEXL_CELL_INT:
            cell.kind = CellKind::Int;
            cell.i = v.value.int_value;
            break;
          case FREEXL_CELL_DOUBLE:
            set_number(cell, v.value.double_value);
            break;
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT:
            cell.kind = CellKind::Text;
            cell.text = out.add_string(v.value.text_value ? v.value.text_value : "");
            break;
          case FREEXL_CELL_DATE:
          case FREEXL_CELL_DATETIME: {
            std::string text = v.value.text_value ? v.value.text_value : "";
            if (auto ms = iso_to_millis(text)) {
              cell.kind = CellKind::DateTime;
              cell.i = *ms;
            } else {
              cell.kind = CellKind::IsoDateTime;
              cell.text = out.add_string(std::move(text));
            }
            break;
          }
          case FREEXL_CELL_TIME:
            cell.kind = CellKind::IsoDuration;
            cell.text = out.add_string(v.value.text_value ? v.value.text_value : "");
            break;
          default:
            continue;
        }
        if (out.cells.size() >= limits_.cells)
          return fail("it has more than " + std::to_string(limits_.cells) + " cells, more than this preview reads");
        out.cells.push_back(cell);
      }
    }
    return out;
  }

 private:
  SheetLimits limits_;
  const void* handle_ = nullptr;
  std::vector<std::string> names_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_xls(const std::string& path, const SheetLimits& limits) {
  return XlsWorkbook::open(path, limits);
}

}  // namespace fw::convert
