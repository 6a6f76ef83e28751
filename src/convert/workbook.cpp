// Picks the spreadsheet reader by what the file holds, not by its name: the
// download copy of every workbook is named .xlsx whatever it is.
#include <fstream>

#include "convert/sheet.hpp"
#include "convert/xml_stream.hpp"

namespace fw::convert {

Result<std::unique_ptr<Workbook>> open_workbook(const std::string& path, const SheetLimits& limits) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("the file cannot be opened");
  char magic[8] = {};
  in.read(magic, sizeof(magic));
  const std::string_view head(magic, static_cast<size_t>(in.gcount()));
  if (head.starts_with(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))) return open_xls(path, limits);
  if (!head.starts_with("PK")) return fail("it is neither an Excel nor an OpenDocument workbook");
  // An OpenDocument package names its kind in its first part, `mimetype`.
  FW_TRY(auto zip, ZipParts::open(path, limits));
  if (zip->has("mimetype")) {
    FW_TRY(std::string mime, zip->read_small("mimetype", 256));
    if (mime == "application/vnd.oasis.opendocument.spreadsheet") return open_ods(path, limits);
    return fail("it is an OpenDocument file of another kind (" + mime + ")");
  }
  if (zip->has("content.xml") && !zip->has("[Content_Types].xml")) return open_ods(path, limits);
  if (zip->has("xl/workbook.bin") && !zip->has("xl/workbook.xml")) return open_xlsb(path, limits);
  return open_xlsx(path, limits);
}

}  // namespace fw::convert
