// Spreadsheets to preview Parquet files: workbooks written by LibreOffice in
// each format, compared cell by cell with an independent reader through
// DuckDB; the sheet choice, the header rule and the column kinds; damaged
// workbooks and workbook bombs refused with a sentence.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>

#include "columnar/display.hpp"
#include "convert/convert.hpp"
#include "convert/preview.hpp"
#include "convert/workbook_support.hpp"
#include "support/child_memory.hpp"
#include "support/test_support.hpp"

namespace fw::convert {
namespace {

namespace fs = std::filesystem;
using columnar::TypeId;

// A copy of `source` that a conversion may consume.
fs::path consumable(const fs::path& source, const std::string& name = "") {
  // Conversions delete their input (the tests below check it), so the fixtures are only ever
  // handed over as copies. A non-empty `name` replaces the file's own name.
  fs::path copy = test::fresh_dir("input") / (name.empty() ? source.filename().string() : name);
  fs::copy_file(source, copy);
  return copy;
}

// The bytes go out in binary mode, unchanged, and the temporary stream is closed at the end of its
// statement, so the file is complete before the path is returned.
fs::path write_file(const std::string& name, const std::string& bytes) {
  fs::path path = test::fresh_dir("input") / name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Parts are stored in the order given, and nothing is compressed or written before zip_close,
// which is why its result is the one checked.
fs::path write_zip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& parts) {
  fs::path path = test::fresh_dir("input") / name;
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(z, nullptr);
  // zip_close reads the parts' bytes from `parts`, which outlives it.
  for (const auto& [part, bytes] : parts) {
    // The final 0 leaves the buffer with the caller, so libzip won't free it. The loop binds by
    // reference for the same reason: a copied string would be gone by the time zip_close reads it.
    zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    zip_file_add(z, part.c_str(), src, ZIP_FL_ENC_UTF_8);
  }
  EXPECT_EQ(zip_close(z), 0);
  return path;
}

// Tests take this count before and after a run of refusals; an equal count shows that no failed
// conversion left a Parquet file behind.
size_t previews_in_folder() {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(*preview_dir()))
    if (e.path().extension() == ".parquet") ++n;
  return n;
}

// One cell of the preview against the second reader's value.
void expect_cell(const columnar::ArrayPtr& array, int64_t row, const Json& expected, const std::string& where) {
  // Adds the column and row to any failure reported below, since one helper serves every cell of
  // every workbook.
  SCOPED_TRACE(where);
  // An empty cell must be a null in the column, not an empty string or a zero. On failure the text
  // found there is printed.
  if (expected.is_null()) {
    EXPECT_TRUE(array->is_null(row)) << columnar::value_text(array, row).value_or("");
    return;
  }
  // ASSERT leaves only this helper, so the caller goes on to the next cell. It also keeps the
  // value reads below away from a null slot.
  ASSERT_TRUE(array->is_valid(row));
  switch (array->type->id) {
    case TypeId::Int64:
      EXPECT_EQ(array->values<int64_t>()[row], expected.get<int64_t>());
      break;
    case TypeId::Float64:
      // Doubles are compared exactly, with no tolerance: the value must come through the Parquet
      // file unchanged.
      EXPECT_EQ(array->values<double>()[row], expected.get<double>());
      break;
    case TypeId::Boolean:
      EXPECT_EQ(array->bool_value(row), expected.get<bool>());
      break;
    case TypeId::Timestamp:
      // The second reader gives a date as an object whose "dt" member is its text, and that has to
      // equal the display text of the timestamp letter for letter.
      EXPECT_EQ(*columnar::value_text(array, row), expected["dt"].get<std::string>());
      break;
    // A text column may hold cells of several kinds, so the expected text is spelled out here
    // according to the kind the second reader saw.
    default: {
      std::string want;
      if (expected.is_string()) {
        want = expected.get<std::string>();
      } else if (expected.is_object()) {
        want = expected["dt"].get<std::string>();
        // Index 10 is the character right after a ten-character date such as 2024-01-31. In a text
        // column the date and the time are parted by a space there.
        want[10] = ' ';
      } else if (expected.is_number_integer()) {
        want = std::to_string(expected.get<int64_t>());
      } else {
        // Uses the display code's own spelling of doubles, so a number in a text column is
        // expected to read as it would in a number column.
        columnar::append_double(expected.get<double>(), want);
      }
      EXPECT_EQ(std::string(array->view(row)), want);
    }
  }
}

// The suite runs once per file format. The ods is compared with the second reader's view of the
// xlsx, the xls with its own.
struct OfficeCase {
  const char* file;
  const char* oracle;  // the file the second reader reads: the same content
};

// GoogleTest finds this by argument lookup and prints the file name for a parameter instead of its
// raw bytes.
void PrintTo(const OfficeCase& c, std::ostream* os) { *os << c.file; }

class OfficeWorkbook : public ::testing::TestWithParam<OfficeCase> {};

TEST_P(OfficeWorkbook, FirstSheetMatchesTheSecondReaderCellByCell) {
  const fs::path dir = test::office_workbooks();
  // The second reader answers an object keyed by sheet name, each sheet an array of rows. Row 0 is
  // the header row here, hence the offsets of one below.
  const Json oracle = test::second_reader(dir / GetParam().oracle)["Data"];
  const fs::path input = consumable(dir / GetParam().file);
  // With no sheet named, the first one is converted, while the result still lists all the sheets
  // in workbook order.
  auto r = convert_to_preview(input, ConvertFormat::Excel, std::nullopt);
  ASSERT_TRUE(r) << r.message();
  // The input is gone after a successful conversion; the refusal tests check the same for
  // failures.
  EXPECT_FALSE(fs::exists(input));
  EXPECT_EQ(r->sheets, (std::vector<std::string>{"Data", "Second", "Empty"}));
  EXPECT_EQ(r->sheet, "Data");
  EXPECT_EQ(r->notice, "The first row is used as the column names.");
  ASSERT_EQ(r->rows, oracle.size() - 1);
  ASSERT_EQ(r->columns, 11u);

  const columnar::RecordBatch got = test::read_preview(r->path);
  ASSERT_EQ(got.num_rows, 4);
  // "H" is the column whose header cell gives no name: it is the eighth, index 7, so it gets its
  // letter. A repeated name gets a numbered suffix, and one that collides with a suffix already
  // given gets another, as in Name_2_2.
  const std::vector<std::pair<std::string, TypeId>> columns = {
      {"id", TypeId::Int64},       {"label", TypeId::Utf8},    {"price", TypeId::Float64}, {"flag", TypeId::Boolean},
      {"when", TypeId::Timestamp}, {"mixed", TypeId::Utf8},    {"Name", TypeId::Utf8},     {"H", TypeId::Int64},
      {"Name_2", TypeId::Utf8},    {"Name_2_2", TypeId::Utf8}, {"nothing", TypeId::Utf8}};
  // Each column is checked for name, type and cells. Preview row 0 is oracle row 1, because the
  // header row became the names.
  for (size_t c = 0; c < columns.size(); ++c) {
    EXPECT_EQ(got.schema->fields[c]->name, columns[c].first);
    EXPECT_EQ(got.schema->fields[c]->type->id, columns[c].second) << columns[c].first;
    for (int64_t row = 0; row < got.num_rows; ++row)
      expect_cell(got.columns[c], row, oracle[row + 1][c], columns[c].first + " row " + std::to_string(row));
  }
}

TEST_P(OfficeWorkbook, NamedSheetIsReadFromItsUsedRange) {
  // Sheet "Second" holds C3, D3, C4 and E4: its columns are A, B, C, and its
  // first row has numbers, so every row is data.
  const fs::path dir = test::office_workbooks();
  // The second reader's rows also begin at the used range, so its column 0 is the sheet's column
  // C.
  const Json oracle = test::second_reader(dir / GetParam().oracle)["Second"];
  auto r = convert_to_preview(consumable(dir / GetParam().file), ConvertFormat::Excel, "Second");
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(r->sheet, "Second");
  EXPECT_EQ(r->notice, "The first row has numbers, so it is shown as data and the columns are named A, B, C\u2026");
  // Rows 3 and 4 of the sheet, both kept as data.
  EXPECT_EQ(r->rows, 2u);
  const columnar::RecordBatch got = test::read_preview(r->path);
  ASSERT_EQ(got.schema->fields.size(), 3u);
  const TypeId types[] = {TypeId::Int64, TypeId::Float64, TypeId::Utf8};
  // Letters count from the start of the range, not of the sheet: C3 and C4 fall in column A, D3 in
  // B and E4 in C. B is therefore null in the second row and C in the first.
  for (size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(got.schema->fields[c]->name, sheet_column_letters(c));
    EXPECT_EQ(got.schema->fields[c]->type->id, types[c]);
    // No offset of one here, unlike the test above, because no row was used up as a header.
    for (int64_t row = 0; row < 2; ++row) expect_cell(got.columns[c], row, oracle[row][c], "Second");
  }
}

// A sheet without cells is a success, not a refusal: a preview file is still written, with no rows
// and no columns, and the notice says why it looks bare.
TEST_P(OfficeWorkbook, EmptySheetGivesAnEmptyPreview) {
  auto r = convert_to_preview(consumable(test::office_workbooks() / GetParam().file), ConvertFormat::Excel, "Empty");
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(r->rows, 0u);
  EXPECT_EQ(r->columns, 0u);
  EXPECT_EQ(r->notice, "The sheet \"Empty\" is empty.");
  EXPECT_TRUE(fs::exists(r->path));
}

// The name generator drops the dot from the extension (".xlsx" gives "xlsx"), since GoogleTest
// accepts only letters, digits and underscores in a test name.
INSTANTIATE_TEST_SUITE_P(Formats, OfficeWorkbook,
                         ::testing::Values(OfficeCase{"source.xlsx", "source.xlsx"},
                                           OfficeCase{"source.ods", "source.xlsx"},
                                           OfficeCase{"source.xls", "source.xls"}),
                         [](const auto& test) { return fs::path(test.param.file).extension().string().substr(1); });

// Workbooks of tests/convert/fixtures (see its README): formulas with
// numbers, booleans, errors and texts as results, boolean cells, times of
// day and date-times, in the binary formats.
struct BinaryCase {
  const char* file;
  // The type expected for the column "joined", which differs between the two files; the test also
  // derives from it which values to expect there.
  TypeId joined;  // Calc stores the text results of kinds.fods as 0 in an xls
};

void PrintTo(const BinaryCase& c, std::ostream* os) { *os << c.file; }

class BinaryWorkbook : public ::testing::TestWithParam<BinaryCase> {};

TEST_P(BinaryWorkbook, FormulaResultsBooleansAndTimesReadAsXlrdReadsTheXls) {
  const fs::path dir = test::source_fixtures_dir();
  // The xls is the reference for both formats, so the xlsb run compares one binary format with the
  // second reader's view of the other.
  Json oracle = test::second_reader(dir / "kinds.xls")["Kinds"];
  // True for the xlsb, where the formula's text survived. In the xls the same column holds zeros
  // and is read as integers.
  const bool text_results = GetParam().joined == TypeId::Utf8;
  auto r = convert_to_preview(consumable(dir / GetParam().file), ConvertFormat::Excel, std::nullopt);
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(r->sheets, (std::vector<std::string>{"Kinds", "Other"}));
  EXPECT_EQ(r->notice, "The first row is used as the column names.");
  ASSERT_EQ(r->rows, 4u);
  const columnar::RecordBatch got = test::read_preview(r->path);
  const std::vector<std::pair<std::string, TypeId>> columns = {
      {"n", TypeId::Int64},       {"twice", TypeId::Int64},     {"flag", TypeId::Boolean},
      {"check", TypeId::Boolean}, {"ratio", TypeId::Utf8},      {"joined", GetParam().joined},
      {"at", TypeId::Timestamp},  {"later", TypeId::Timestamp}, {"big", TypeId::Float64}};
  ASSERT_EQ(got.schema->fields.size(), columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    EXPECT_EQ(got.schema->fields[c]->name, columns[c].first);
    EXPECT_EQ(got.schema->fields[c]->type->id, columns[c].second) << columns[c].first;
    for (int64_t row = 0; row < got.num_rows; ++row) {
      // For the xlsb the oracle's zeros are no use in "joined", so every row is expected to hold
      // the text JOINED. Every other column, and the whole xls run, follows the oracle.
      const Json want = columns[c].first == "joined" && text_results ? Json("JOINED") : oracle[row + 1][c];
      expect_cell(got.columns[c], row, want, columns[c].first + " row " + std::to_string(row));
    }
  }
  // The second sheet starts at column B.
  r = convert_to_preview(consumable(dir / GetParam().file), ConvertFormat::Excel, "Other");
  ASSERT_TRUE(r) << r.message();
  const columnar::RecordBatch other = test::read_preview(r->path);
  // The single row of text stays a data row and the column is called A, although it is column B of
  // the sheet.
  ASSERT_EQ(other.num_rows, 1);
  EXPECT_EQ(other.schema->fields[0]->name, "A");
  EXPECT_EQ(other.columns[0]->view(0), "only");
}

INSTANTIATE_TEST_SUITE_P(Formats, BinaryWorkbook,
                         ::testing::Values(BinaryCase{"kinds.xls", TypeId::Int64},
                                           BinaryCase{"kinds.xlsb", TypeId::Utf8}),
                         [](const auto& test) { return fs::path(test.param.file).extension().string().substr(1); });

// Hand-made Excel 97-2003 files: records of a workbook stream, and the
// compound file around it (512-byte sectors: the table, the directory,
// then the stream, or its small-stream table and the small streams).
std::string le16(uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
// Low half first, and le16 puts the low byte first, so 0x12345678 becomes 78 56 34 12.
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
// One record: type, body length, body. The length field has 16 bits, so a body must stay under
// 65536 bytes; the longest built here is 5000.
std::string biff(uint16_t type, const std::string& body) { return le16(type) + le16(body.size()) + body; }

// Wraps `stream` in a minimal compound file holding that one stream. A stream under 4096 bytes
// goes through the small-stream table, a longer one through ordinary sectors. With `loop` the last
// sector of the body points back to the first, so the chain never ends.
std::string compound_file(const std::string& stream, const std::string& stream_name = "Workbook", bool loop = false) {
  // Must agree with the 4096 written into the header below: a reader uses that cutoff to decide
  // which of the two tables the stream's start refers to.
  const bool mini = stream.size() < 4096;
  // Rounds up to whole sectors: 512 bytes take one, 513 take two.
  auto sectors = [](size_t bytes) { return (bytes + 511) / 512; };
  std::string mini_table, body = stream;
  if (mini) {
    const size_t units = (stream.size() + 63) / 64;
    // Each 64-byte unit names the next and the last carries the end mark. A stream of 130 bytes
    // takes 3 units, giving the entries 1, 2 and 0xFFFFFFFE.
    for (size_t k = 0; k < units; ++k) mini_table += le32(k + 1 == units ? 0xFFFFFFFE : k + 1);
    body.resize(units * 64, '\0');
  }
  // Sectors: 0 the table, 1 the directory, [2 the small-stream table], then body.
  const uint32_t first = mini ? 3 : 2;
  // Counted after the padding to whole units, because for a small stream the body is the container
  // of all its units.
  const size_t count = sectors(body.size());
  // The first entries describe the bookkeeping sectors: sector 0 is marked as the table itself,
  // the directory is a chain of one sector, and so is the small-stream table when there is one.
  std::string fat = le32(0xFFFFFFFD) + le32(0xFFFFFFFE) + (mini ? le32(0xFFFFFFFE) : "");
  // Sector first + k points to the one after it. The last gets the end mark, or `first` when a
  // loop is wanted.
  for (size_t k = 0; k < count; ++k) fat += le32(k + 1 == count ? (loop ? first : 0xFFFFFFFE) : first + k + 1);
  // Unused entries are all ones, meaning a free sector. The table is this one sector of 128
  // entries, so a body longer than the entries left would lose the end of its chain here.
  fat.resize(512, '\xFF');
  // Builds one directory entry of exactly 128 bytes. The name must be ASCII and at most 31
  // characters, so that its two-byte form and terminator fit the 64 bytes set aside for it.
  auto entry = [](const std::string& name, uint8_t type, uint32_t start, uint32_t size) {
    std::string e;
    for (char c : name) e += std::string{c, '\0'};
    e += std::string(2, '\0');
    // Taken before the padding: the entry records the name's length in bytes with its terminator,
    // so "Workbook" gives 18.
    const size_t name_bytes = e.size();
    e.resize(64, '\0');
    // After the type come a colour byte, two sibling links set to none, and the child link. Only
    // the root (type 5) has a child, entry 1, which is the stream.
    e += le16(name_bytes) + static_cast<char>(type) + '\x01' + le32(0xFFFFFFFF) + le32(0xFFFFFFFF) +
         le32(type == 5 ? 1 : 0xFFFFFFFF);
    // Fields nobody sets stay zero up to offset 0x74; the start, the size and four more bytes then
    // bring the entry to 128.
    e.resize(0x74, '\0');
    e += le32(start) + le32(size) + le32(0);
    return e;
  };
  // For a small stream the root entry owns the sectors that contain the units, and the stream
  // starts at unit 0 of that container. Otherwise the root owns nothing and the stream starts at
  // its first sector.
  std::string dir = entry("Root Entry", 5, mini ? first : 0xFFFFFFFE, mini ? body.size() : 0) +
                    entry(stream_name, 2, mini ? 0 : first, stream.size());
  dir.resize(512, '\0');
  // The values that steer a reader: sector sizes as powers of two (9 for 512 bytes, 6 for 64), one
  // table sector, the directory at sector 1, the 4096 cutoff, the small-stream table if present,
  // and a final 0 saying that the table is sector 0.
  std::string header = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(16, '\0') + le16(0x3E) +
                       le16(3) + le16(0xFFFE) + le16(9) + le16(6) + std::string(10, '\0') + le32(1) + le32(1) +
                       le32(0) + le32(4096) + le32(mini ? 2 : 0xFFFFFFFE) + le32(mini ? 1 : 0) + le32(0xFFFFFFFE) +
                       le32(0) + le32(0);
  // Fills the rest of the list of table sectors with "unused". The header is itself 512 bytes
  // long, so sector n begins at byte (n + 1) * 512.
  header.resize(512, '\xFF');
  // One sector is enough: fewer than 4096 bytes make at most 64 units, and it has 128 entries. For
  // a long stream the table stays empty and adds nothing to the file.
  mini_table.resize(mini ? 512 : 0, '\xFF');
  body.resize(count * 512, '\0');
  return header + fat + dir + mini_table + body;
}

// A workbook stream of one sheet "S" holding `cells`, with `globals` among
// the workbook's records; BIFF8 unless `biff5`.
std::string workbook_stream(const std::string& globals, const std::string& cells, bool biff5 = false,
                            const std::string& sheet_name = "S") {
  // The two opening records differ in their second field, 0x0005 for the workbook's part and
  // 0x0010 for a sheet. The first field is the version that tells BIFF5 from BIFF8.
  const std::string bof_globals = biff(0x0809, le16(biff5 ? 0x0500 : 0x0600) + le16(0x0005) + std::string(12, '\0'));
  const std::string bof_sheet = biff(0x0809, le16(biff5 ? 0x0500 : 0x0600) + le16(0x0010) + std::string(12, '\0'));
  // BIFF8 puts a flag byte between the length and the characters, 0 meaning one byte per
  // character; BIFF5 has no such byte. The length is a single byte, so the name must be under 256
  // characters.
  const std::string name = biff5 ? std::string(1, static_cast<char>(sheet_name.size())) + sheet_name
                                 : std::string(1, static_cast<char>(sheet_name.size())) + '\0' + sheet_name;
  const std::string eof = biff(0x000A, "");
  // Offset of the sheet's opening record from the start of the stream: everything before it, where
  // 4 is the header of the sheet record and 6 its fixed fields. With no globals and the BIFF8 name
  // "S" that is 20 + 0 + 4 + 6 + 3 + 4 = 37. Anything inserted before the sheet must be added
  // here, or the reader looks in the wrong place.
  const size_t sheet_at = bof_globals.size() + globals.size() + 4 + 6 + name.size() + eof.size();
  return bof_globals + globals + biff(0x0085, le32(sheet_at) + le16(0) + name) + eof + bof_sheet + cells + eof;
}

// The six bytes that begin a cell record. `xf` picks a style by its position among the 0x00E0
// records, which is how a plain number becomes a date.
std::string cell_head(uint16_t row, uint16_t col, uint16_t xf) { return le16(row) + le16(col) + le16(xf); }
// Copies the double in the machine's own byte order, which is the order the records use on a
// little-endian machine.
std::string f64_bytes(double v) {
  std::string out(8, '\0');
  std::memcpy(out.data(), &v, 8);
  return out;
}

struct XlsCell {
  uint32_t row, col;
  CellKind kind;
  std::string value;  // the cell's text
};

// Opens the bytes as an xls and returns the cells of its first sheet. A failure at either step
// puts its message in `error` and returns no cells; success leaves `error` untouched, so callers
// pass in an empty string.
std::vector<XlsCell> xls_cells(const std::string& file_bytes, std::string* error) {
  auto wb = open_workbook(write_file("hand.xls", file_bytes).string());
  if (!wb) {
    *error = wb.message();
    return {};
  }
  auto sheet = (*wb)->read_sheet(0);
  if (!sheet) {
    *error = sheet.message();
    return {};
  }
  std::vector<XlsCell> out;
  // The text is dereferenced without a check, so each cell the reader returns here is expected to
  // have one.
  for (const Cell& c : sheet->cells) out.push_back({c.row, c.col, c.kind, *sheet_cell_text(*sheet, c)});
  return out;
}

TEST(XlsRecords, CellsOfEachRecordKind) {
  // Shared strings: "abc" continued in a second record whose characters
  // are two bytes wide, and "plain". A date format for style 1.
  const std::string sst = biff(0x00FC, le32(2) + le32(2) + le16(5) + '\0' + "abc") +
                          biff(0x003C, std::string("\x01", 1) + "\xB4\x03\xB5\x03" + le16(5) + '\0' + "plain");
  // Number format 164 is a date pattern of 10 characters. The two style records that follow are
  // style 0 with the general format and style 1 with format 164, so order matters: cells refer to
  // them by position.
  const std::string globals = biff(0x041E, le16(164) + le16(10) + '\0' + "yyyy-mm-dd") +
                              biff(0x00E0, le16(0) + le16(0) + std::string(16, '\0')) +
                              biff(0x00E0, le16(0) + le16(164) + std::string(16, '\0')) + sst;
  // A packed number keeps its value above two flag bits: 2 marks an integer and 1 a division by
  // 100. So 7 is stored as 30, and 49383 is 12345 with both flags, read back as 123.45.
  const uint32_t rk_int_7 = (7u << 2) | 2, rk_cents = (12345u << 2) | 3;  // 7 and 123.45
  // The 0x00BD record packs two numbers of row 1, columns 1 to 2, each with its own style. In a
  // 0x0205 record the second byte tells an error code from a boolean. A formula result ending in
  // FF FF is not a number, and its first byte gives the kind: 0 text, 1 boolean, 2 error, 3 empty
  // text.
  const std::string cells =
      biff(0x00FD, cell_head(0, 0, 0) + le32(0)) + biff(0x00FD, cell_head(0, 1, 0) + le32(1)) +
      biff(0x027E, cell_head(1, 0, 0) + le32(rk_int_7)) +
      biff(0x00BD, le16(1) + le16(1) + le16(0) + le32(rk_cents) + le16(1) + le32(45322u << 2 | 2) + le16(2)) +
      biff(0x0203, cell_head(2, 0, 1) + f64_bytes(45322.5)) + biff(0x0205, cell_head(2, 1, 0) + '\x01' + '\0') +
      biff(0x0205, cell_head(2, 2, 0) + '\x2A' + '\x01') +
      // Formulas: a text result in the STRING record that follows (after a
      // shared formula), a boolean, an error, an empty text, a number.
      biff(0x0006, cell_head(3, 0, 0) + std::string("\0\0\0\0\0\0\xFF\xFF", 8) + std::string(6, '\0')) +
      biff(0x04BC, std::string(8, '\0')) + biff(0x0207, le16(2) + '\0' + "ok") +
      biff(0x0006, cell_head(3, 1, 0) + std::string("\x01\0\x01\0\0\0\xFF\xFF", 8) + std::string(6, '\0')) +
      biff(0x0006, cell_head(3, 2, 0) + std::string("\x02\0\x07\0\0\0\xFF\xFF", 8) + std::string(6, '\0')) +
      biff(0x0006, cell_head(3, 3, 0) + std::string("\x03\0\0\0\0\0\xFF\xFF", 8) + std::string(6, '\0')) +
      biff(0x0006, cell_head(3, 4, 1) + f64_bytes(0.75) + std::string(6, '\0'));
  // Nothing is listed for row 3, column 3: a formula with an empty text yields no cell at all.
  // Under the date style, 45322.5 becomes noon of 31 January 2024 and 0.75 becomes 18:00 on the
  // day before 1 January 1900.
  const std::vector<XlsCell> expected = {
      {0, 0, CellKind::Text, "abc\u03B4\u03B5"},
      {0, 1, CellKind::Text, "plain"},
      {1, 0, CellKind::Int, "7"},
      {1, 1, CellKind::Float, "123.45"},
      {1, 2, CellKind::DateTime, "2024-01-31 00:00:00"},
      {2, 0, CellKind::DateTime, "2024-01-31 12:00:00"},
      {2, 1, CellKind::Bool, "true"},
      {2, 2, CellKind::Error, "#N/A"},
      {3, 0, CellKind::Text, "ok"},
      {3, 1, CellKind::Bool, "true"},
      {3, 2, CellKind::Error, "#DIV/0!"},
      {3, 4, CellKind::DateTime, "1899-12-31 18:00:00"},
  };
  // The same stream small enough for the small streams, and padded past
  // them by a record no reader looks at.
  const std::string small = workbook_stream(globals, cells);
  const std::string large = workbook_stream(globals + biff(0x1001, std::string(5000, 'p')), cells);
  // Guards the premise of the loop below: if the sample records ever grew past the cutoff, the
  // small-stream path would silently go untested.
  ASSERT_LT(small.size(), 4096u);
  for (const std::string* stream : {&small, &large}) {
    std::string error;
    const std::vector<XlsCell> got = xls_cells(compound_file(*stream), &error);
    // Checked before the cells, so that a refusal shows its sentence and not just a wrong count.
    ASSERT_EQ(error, "");
    // Has to be an ASSERT, since the loop indexes `expected` by the position in `got`.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t k = 0; k < got.size(); ++k) {
      SCOPED_TRACE("cell " + std::to_string(k));
      EXPECT_EQ(got[k].row, expected[k].row);
      EXPECT_EQ(got[k].col, expected[k].col);
      EXPECT_EQ(got[k].kind, expected[k].kind);
      EXPECT_EQ(got[k].value, expected[k].value);
    }
  }
}

// The older layout: no flag bytes in the texts, a stream called "Book", and a code page record
// that says how single bytes are read. Byte E9 becomes é and 80 becomes the euro sign, in the
// sheet's name as well as in its cell.
TEST(XlsRecords, Excel95TextsAreWindows1252) {
  const std::string stream = workbook_stream(
      biff(0x0042, le16(1252)), biff(0x0204, cell_head(0, 0, 0) + le16(6) + "Caf\xE9 \x80"), true, "Pr\xEAt");
  auto wb = open_workbook(write_file("book95.xls", compound_file(stream, "Book")).string());
  ASSERT_TRUE(wb) << wb.message();
  EXPECT_EQ((*wb)->sheet_names(), std::vector<std::string>{"Pr\u00EAt"});
  auto sheet = (*wb)->read_sheet(0);
  ASSERT_TRUE(sheet) << sheet.message();
  ASSERT_EQ(sheet->cells.size(), 1u);
  EXPECT_EQ(sheet_cell_text(*sheet, sheet->cells[0]), "Caf\u00E9 \u20AC");
}

TEST(XlsRecords, RefusalsAreSentences) {
  // A valid one-cell workbook, used as the base of the cases that change only one thing about it.
  const std::string plain = workbook_stream("", biff(0x0203, cell_head(0, 0, 0) + f64_bytes(1)));
  std::string biff4 = plain;
  // Records store the low byte of their type first, so these two bytes turn the opening record
  // from type 0x0809 into 0x0409.
  biff4[0] = '\x09';
  biff4[1] = '\x04';
  // Each file has one thing wrong with it. The looping chain needs the 5000 bytes of padding,
  // because only a stream past the 4096 cutoff is chained through the ordinary table.
  const struct {
    const char* what;
    std::string file;
    const char* error;
  } cases[] = {
      {"a password", compound_file(workbook_stream(biff(0x002F, std::string(6, '\0')), "")),
       "the workbook is protected by a password"},
      {"an Excel 4 workbook", compound_file(biff4), "it is an Excel workbook older than Excel 95"},
      {"a sector chain that loops",
       compound_file(workbook_stream(biff(0x1001, std::string(5000, 'p')), ""), "Workbook", true),
       "the compound file is damaged or cut short"},
      {"no workbook stream", compound_file(plain, "Other"), "it holds no workbook stream"},
      {"a shared string that is not there",
       compound_file(workbook_stream("", biff(0x00FD, cell_head(0, 0, 0) + le32(3)))),
       "a cell names a shared string that does not exist"},
      {"a record cut short", compound_file(workbook_stream("", biff(0x0203, cell_head(0, 0, 0) + "\x01\x02"))),
       "its workbook records are damaged"},
  };
  for (const auto& c : cases) {
    std::string error;
    xls_cells(c.file, &error);
    // A file that was read after all leaves `error` empty, which starts with none of the sentences
    // and so fails too.
    EXPECT_TRUE(error.starts_with(c.error)) << c.what << ": " << error;
  }
}

// The parts of a zip, in order.
std::vector<std::pair<std::string, std::string>> zip_parts(const fs::path& path) {
  // Keeps the archive's order, so that write_zip can put the parts back the way they were.
  std::vector<std::pair<std::string, std::string>> out;
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(z, nullptr);
  // EXPECT_NE lets the function go on, so the loop tests `z` itself before touching a zip that did
  // not open.
  for (zip_int64_t k = 0; z && k < zip_get_num_entries(z, 0); ++k) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(k), 0, &st);
    // Sized to the inflated length, since zip_fread delivers the part's bytes already
    // decompressed.
    std::string bytes(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(k), 0);
    zip_fread(f, bytes.data(), st.size);
    zip_fclose(f);
    out.emplace_back(st.name, std::move(bytes));
  }
  // Closes the archive without writing anything back; it was only read.
  if (z) zip_discard(z);
  return out;
}

TEST(XlsbRecords, DamagedSheetsAnswerASentence) {
  const auto parts = zip_parts(test::source_fixtures_dir() / "kinds.xlsb");
  // Starts from a new copy of the parts for each case and changes the one sheet part, so the
  // damages don't add up and everything else in the workbook stays valid.
  auto with_sheet = [&](const std::string& name, const std::function<void(std::string&)>& change) {
    auto changed = parts;
    for (auto& [part, bytes] : changed)
      if (part == "xl/worksheets/sheet1.bin") change(bytes);
    return write_zip(name, changed);
  };
  // The first cell: a shared string (type 7, 12 bytes) naming item 0.
  const std::string first_cell("\x07\x0c\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 14);
  // The first two damages alter what is there; the third appends a record header. Its size is
  // spelled in groups of seven bits, and FF FF FF 7F is 2^28 - 1 bytes, far more than the part
  // holds.
  const struct {
    const char* what;
    fs::path file;
    const char* error;
  } cases[] = {
      {"a sheet cut inside a record", with_sheet("cut.xlsb", [](std::string& b) { b.resize(b.size() - 10); }),
       "Could not read the sheet \"Kinds\": its binary records are damaged"},
      {"a shared string that is not there",
       with_sheet("index.xlsb",
                  [&](std::string& b) {
                    const size_t at = b.find(first_cell);
                    // Inside the lambda this returns from the lambda only, leaving the bytes as
                    // they were; the refusal expected below would then be missing as well.
                    ASSERT_NE(at, std::string::npos);
                    // Two bytes of type and size and eight of column and style come before the
                    // item number, so offset 10 is its low byte. Item 0 becomes item 99.
                    b[at + 10] = '\x63';
                  }),
       "Could not read the sheet \"Kinds\": a cell names a shared string that does not exist"},
      {"a record that claims 256 MB", with_sheet("huge.xlsb", [](std::string& b) { b += "\x05\xff\xff\xff\x7f"; }),
       "Could not read the sheet \"Kinds\": a record is larger than this preview reads"},
  };
  for (const auto& c : cases) {
    auto r = convert_to_preview(c.file, ConvertFormat::Excel, std::nullopt);
    ASSERT_FALSE(r) << c.what;
    // The whole message is compared, including the name of the sheet and the absence of any
    // further detail.
    EXPECT_EQ(r.message(), c.error) << c.what;
  }
}

TEST(SheetText, ColumnLettersAndCellTexts) {
  // There is no zero digit in column letters, so each length has its own range: 25 is Z and 26
  // starts again at AA, 701 is ZZ and 702 is AAA.
  const std::pair<uint64_t, const char*> letters[] = {{0, "A"},   {25, "Z"},   {26, "AA"},
                                                      {27, "AB"}, {701, "ZZ"}, {702, "AAA"}};
  for (auto [n, text] : letters) EXPECT_EQ(sheet_column_letters(n), text) << n;

  SheetCells sheet;
  Cell date;
  date.kind = CellKind::DateTime;
  // The .999 must be cut off, not rounded up: the text expected below ends in :15.
  date.i = *iso_to_millis("2024-02-29T13:14:15.999");  // whole seconds shown
  Cell bad_date;
  bad_date.kind = CellKind::DateTime;
  // A date cell whose serial gives no date falls back to the raw number in `f`, so the reader of
  // the preview still sees what was stored.
  bad_date.valid = false;
  bad_date.f = -1.5;
  Cell number;
  number.kind = CellKind::Float;
  number.f = 0.1;
  EXPECT_EQ(sheet_cell_text(sheet, date), "2024-02-29 13:14:15");
  EXPECT_EQ(sheet_cell_text(sheet, bad_date), "-1.5");
  EXPECT_EQ(sheet_cell_text(sheet, number), "0.1");
  // A default cell is empty, and its text is absent, not an empty string.
  EXPECT_EQ(sheet_cell_text(sheet, Cell{}), std::nullopt);
}

// Binary workbooks store their texts as UTF-16LE: characters of one to four
// UTF-8 bytes, a surrogate pair joined, a lone half replaced.
TEST(SheetText, Utf16TextsBecomeUtf8) {
  // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes in UTF-8. When a
  // high half is followed by an ordinary letter only the half is replaced, and the letter is kept.
  const std::pair<std::vector<uint16_t>, std::string> cases[] = {
      {{0x41, 0xE9, 0x20AC}, "A\xC3\xA9\xE2\x82\xAC"},
      {{0xD83D, 0xDE00, 0x21}, "\xF0\x9F\x98\x80!"},
      {{0xD83D, 0x41},
       "\xEF\xBF\xBD"
       "A"},
      {{0xDE00}, "\xEF\xBF\xBD"},
      {{0xD83D}, "\xEF\xBF\xBD"},
  };
  for (const auto& [units, text] : cases) {
    std::vector<uint8_t> bytes;
    for (uint16_t u : units) {
      bytes.push_back(static_cast<uint8_t>(u & 0xFF));
      bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
    // Text already in the buffer has to survive, because the function appends and does not assign.
    std::string out = "kept:";
    // The length is counted in 16-bit units, not bytes; passing bytes.size() would read past the
    // end of the vector.
    append_utf16le(out, bytes.data(), units.size());
    EXPECT_EQ(out, "kept:" + text) << units.size();
  }
}

TEST(SheetDates, SerialsOfBothDateSystems) {
  struct Case {
    double serial;
    bool date1904;
    const char* iso;  // nullptr: no date
  };
  // In the 1900 system serial 60 stands for 29 February 1900, a day that never was, so 59 and 61
  // are neighbours in the calendar: 28 February and 1 March. The 1904 system starts at 0 on 1
  // January 1904. A fraction is the time of day: .5 is noon, .25 is 06:00.
  const Case cases[] = {
      {1, false, "1900-01-01T00:00:00"},
      {59, false, "1900-02-28T00:00:00"},
      {61, false, "1900-03-01T00:00:00"},
      {45322.5, false, "2024-01-31T12:00:00"},
      {0, true, "1904-01-01T00:00:00"},
      {43830.25, true, "2024-01-01T06:00:00"},
      {-1, false, nullptr},
      {3e6, false, nullptr},
  };
  for (const Case& c : cases) {
    auto ms = serial_to_millis(c.serial, c.date1904);
    // A serial outside the range of dates must give no value at all, not a clamped date.
    if (!c.iso) {
      EXPECT_FALSE(ms) << c.serial;
      continue;
    }
    ASSERT_TRUE(ms) << c.serial;
    EXPECT_EQ(*ms, *iso_to_millis(c.iso)) << c.serial;
  }
  // The expected values above go through iso_to_millis, so it is checked too: 2023 has no 29
  // February and no day has an hour 25.
  EXPECT_FALSE(iso_to_millis("2023-02-29"));
  EXPECT_FALSE(iso_to_millis("2024-01-31T25:00:00"));
}

TEST(SheetKinds, InferredOverTheDataRows) {
  auto cell = [](CellKind kind, double f = 0) {
    Cell c;
    c.kind = kind;
    c.f = f;
    return c;
  };
  struct Case {
    std::vector<CellKind> cells;
    ColumnKind kind;
  };
  // Only integers and decimals merge into a wider kind. Any other mixture becomes text, even a
  // serial date beside an ISO date or a boolean beside an integer, and so does a column with no
  // cells.
  const Case cases[] = {
      {{CellKind::Int, CellKind::Int}, ColumnKind::Int},
      {{CellKind::Int, CellKind::Float, CellKind::Int}, ColumnKind::Float},
      {{CellKind::Int, CellKind::Text}, ColumnKind::Text},
      {{CellKind::Bool, CellKind::Int}, ColumnKind::Text},
      {{CellKind::Bool, CellKind::Bool}, ColumnKind::Bool},
      {{CellKind::DateTime, CellKind::DateTime}, ColumnKind::DateTime},
      {{CellKind::DateTime, CellKind::IsoDateTime}, ColumnKind::Text},
      {{CellKind::Float, CellKind::Error}, ColumnKind::Text},
      {{}, ColumnKind::Text},
  };
  for (const Case& c : cases) {
    SheetCells sheet;
    // Row 0 holds a text that the data rows (from 1) must not see.
    Cell head = cell(CellKind::Text);
    // If the header row were counted, its text would turn every case below into a text column.
    sheet.cells.push_back(head);
    for (size_t k = 0; k < c.cells.size(); ++k) {
      Cell x = cell(c.cells[k], 1.5);
      x.row = static_cast<uint32_t>(k + 1);
      sheet.cells.push_back(x);
    }
    // The first 1 is the row where the data begins, which leaves the text of row 0 out of the
    // inference.
    EXPECT_EQ(infer_column_kinds(sheet, 1, 0, 1).front(), c.kind) << c.cells.size();
  }
}

const std::string kOdsMime = "application/vnd.oasis.opendocument.spreadsheet";

// Wraps table rows in the least markup an OpenDocument sheet needs. The sheet is called "S", the
// name the refusal sentences quote.
std::string ods_content(const std::string& table_body) {
  return "<?xml version=\"1.0\"?><office:document-content "
         "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:spreadsheet>"
         "<table:table table:name=\"S\">" +
         table_body + "</table:table></office:spreadsheet></office:body></office:document-content>";
}

// The r:id given here must match the Id in the relationships part of xlsx_parts, which leads from
// the sheet's name to its file.
std::string xlsx_workbook_part() {
  return "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
         "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
}

// A minimal xlsx: the workbook names sheet "S", the relationships map it to a target relative to
// xl/, and the last part is the sheet. Callers can append further parts.
std::vector<std::pair<std::string, std::string>> xlsx_parts(const std::string& sheet_xml) {
  return {{"[Content_Types].xml", "<Types/>"},
          {"xl/workbook.xml", xlsx_workbook_part()},
          {"xl/_rels/workbook.xml.rels",
           "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\"/>"
           "</Relationships>"},
          {"xl/worksheets/sheet1.xml", sheet_xml}};
}

// The rows are inserted as they stand, so a caller must pass well-formed markup with its texts
// already escaped.
std::string sheet_xml(const std::string& rows) {
  return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" + rows +
         "</sheetData></worksheet>";
}

TEST(SheetRefusals, DamagedWorkbooksAndBombsAnswerASentence) {
  const std::string office = (test::office_workbooks() / "source.xlsx").string();
  std::ifstream in(office, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), {});
  // The entity would expand to a mere 12 characters. The sheet is refused for the declaration
  // itself, not for the size it would grow to.
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;\">]>"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row><c "
      "t=\"inlineStr\"><is><t>&lol2;</t></is></c></row></sheetData></worksheet>";
  // The same refusal for an entity that names a file outside the workbook; the expected sentence
  // is about the declaration, so no content of that file shows up in an answer.
  const std::string external =
      "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row><c "
      "t=\"inlineStr\"><is><t>&e;</t></is></c></row></sheetData></worksheet>";
  // 16384 columns in each of 1048576 rows, written in a few bytes.
  const std::string repeated = ods_content(
      "<table:table-row table:number-rows-repeated=\"1048576\"><table:table-cell office:value-type=\"float\" "
      "office:value=\"1\" table:number-columns-repeated=\"16384\"/></table:table-row>");
  // Cuts the start and end tags of the only table out of the finished document. The length passed
  // for the start tag must match what ods_content writes, or broken XML would be tested instead of
  // a workbook without sheets.
  std::string no_tables = ods_content("");
  no_tables.replace(no_tables.find("<table:table "), std::string("<table:table table:name=\"S\">").size(), "");
  no_tables.replace(no_tables.find("</table:table>"), std::string("</table:table>").size(), "");
  struct Case {
    std::string what;
    fs::path input;
    std::optional<std::string> sheet;
    std::string sentence;  // the answer starts with it
  };
  // The repeated cells would come to 1048576 * 16384, about 17 billion, against a limit of 10
  // million. The oversized range needs just two cells, A1 and XFD1048576, because the limit there
  // is on the rectangle between them.
  const Case cases[] = {
      {"not a workbook", write_file("a.xlsx", "id,name\n1,x\n"), std::nullopt, "Not a readable spreadsheet: "},
      {"cut short", write_file("b.xlsx", whole.substr(0, whole.size() / 2)), std::nullopt,
       "Not a readable spreadsheet: not a zip archive"},
      {"zip without a workbook", write_zip("c.xlsx", {{"readme.txt", "hello"}}), std::nullopt,
       "Not a readable spreadsheet: no workbook part"},
      {"unknown sheet", consumable(office), "data", "The workbook has no sheet named \"data\"."},
      {"internal entities", write_zip("d.xlsx", xlsx_parts(laughs)), std::nullopt,
       "Could not read the sheet \"S\": it holds a document type declaration"},
      {"external entity", write_zip("e.xlsx", xlsx_parts(external)), std::nullopt,
       "Could not read the sheet \"S\": it holds a document type declaration"},
      {"shared string out of range", write_zip("f.xlsx", xlsx_parts(sheet_xml("<row><c t=\"s\"><v>7</v></c></row>"))),
       std::nullopt, "Could not read the sheet \"S\": a cell names a shared string that does not exist"},
      {"repeated cells", write_zip("g.ods", {{"mimetype", kOdsMime}, {"content.xml", repeated}}), std::nullopt,
       "Could not read the sheet \"S\": it has more than 10000000 cells"},
      {"used range too large",
       write_zip("i.xlsx", xlsx_parts(sheet_xml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"1048576\">"
                                                "<c r=\"XFD1048576\"><v>2</v></c></row>"))),
       std::nullopt,
       "Could not read the sheet \"S\": its used range of 1048576 rows and 16384 columns is more than this preview "
       "converts"},
      {"workbook without sheets", write_zip("h.ods", {{"mimetype", kOdsMime}, {"content.xml", no_tables}}),
       std::nullopt, "The workbook has no sheets."},
  };
  // Taken after all the inputs are built and before the first conversion, so the comparison at the
  // end covers every case.
  const size_t before = previews_in_folder();
  for (const Case& c : cases) {
    auto r = convert_to_preview(c.input, ConvertFormat::Excel, c.sheet);
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.message().starts_with(c.sentence)) << c.what << ": " << r.message();
    // A refused input is removed just like a converted one.
    EXPECT_FALSE(fs::exists(c.input)) << c.what;
  }
  EXPECT_EQ(previews_in_folder(), before);
}

// What the zip reader finds wrong is said in our words, never its own.
TEST(SheetRefusals, ZipFaultsAreSaidInOurWords) {
  // Two thousand differing rows keep the compressed part long enough for the 64 bytes changed
  // below to lie inside it.
  std::string rows;
  for (int i = 0; i < 2000; ++i)
    rows += "<row><c t=\"inlineStr\"><is><t>row " + std::to_string(i) + "</t></is></c></row>";
  const fs::path good = write_zip("good.xlsx", xlsx_parts(sheet_xml(rows)));
  std::ifstream in(good, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), {});
  // The sheet's compressed bytes, overwritten in the middle.
  const std::string part = "xl/worksheets/sheet1.xml";
  // The first match is the name in the part's own header, with the compressed data soon after it;
  // the zip directory at the end of the file repeats the name later.
  const size_t name_at = whole.find(part);
  ASSERT_NE(name_at, std::string::npos);
  std::string damaged = whole;
  // Overwrites 64 bytes, starting 200 bytes past the name, with the values 0x55 to 0x94. The file
  // keeps its length and its directory, so the zip opens and the fault appears only when the part
  // is inflated.
  for (size_t i = 0; i < 64; ++i) damaged[name_at + part.size() + 200 + i] = static_cast<char>(0x55 + i);
  struct Case {
    std::string what;
    fs::path input;
    std::string sentence;
  } cases[] = {
      {"cut short", write_file("cut.xlsx", whole.substr(0, whole.size() / 2)),
       "Not a readable spreadsheet: not a zip archive (it has no zip directory at its end)"},
      {"damaged part", write_file("bent.xlsx", damaged),
       "Could not read the sheet \"S\": the part xl/worksheets/sheet1.xml cannot be read (it is damaged or cut "
       "short)"},
  };
  for (const Case& c : cases) {
    auto r = convert_to_preview(c.input, ConvertFormat::Excel, std::nullopt);
    ASSERT_FALSE(r) << c.what;
    // Compared in full, so any wording added by the zip library would fail the test.
    EXPECT_EQ(r.message(), c.sentence) << c.what;
  }
}

TEST(SheetRefusals, DamagedOfficeFilesFailWithASentence) {
  // Cut short at many points and with bytes overwritten: every failure is
  // one of the conversion's sentences and leaves no preview behind. A zip
  // cut short has lost its directory and is always refused; a compound file
  // may end in unused sectors.
  const std::vector<std::string> sentences = {"Not a readable spreadsheet: ", "Could not read the sheet \"",
                                              "The workbook has no sheet"};
  // A fixed seed makes the same bytes change in each run, so the round named by a failure can be
  // repeated.
  std::mt19937 random(49);
  const size_t before = previews_in_folder();
  const fs::path files[] = {test::office_workbooks() / "source.xlsx", test::office_workbooks() / "source.ods",
                            test::office_workbooks() / "source.xls", test::source_fixtures_dir() / "kinds.xls",
                            test::source_fixtures_dir() / "kinds.xlsb"};
  for (const fs::path& file : files) {
    const std::string name = file.filename().string();
    std::ifstream in(file, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), {});
    for (int round = 0; round < 60; ++round) {
      std::string bytes = whole;
      if (round < 20) {
        // Rounds 0 to 19 keep 0/20 to 19/20 of the file: round 0 tests an empty file and round 10
        // one cut in half.
        bytes.resize(whole.size() * static_cast<size_t>(round) / 20);
      } else {
        // Rounds 20 to 59 overwrite one to four bytes at random places, for example one in round
        // 20 and four in round 23.
        for (int k = 0; k < 1 + round % 4; ++k) bytes[random() % bytes.size()] = static_cast<char>(random());
      }
      SCOPED_TRACE(name + " round " + std::to_string(round));
      auto r = convert_to_preview(write_file(name, bytes), ConvertFormat::Excel, std::nullopt);
      // Damage may hit bytes the reader doesn't need, so a success is accepted here provided a
      // preview file exists.
      if (r) {
        // A cut zip must never convert. Of the names used, only source.xls and kinds.xls end in
        // ".xls"; the endings .xlsx and .xlsb don't match.
        EXPECT_TRUE(round >= 20 || name.ends_with(".xls")) << "a zip cut short was converted";
        EXPECT_TRUE(fs::exists(r->path));
        // Previews of successful rounds are deleted, so that the count at the end can show only
        // files left by failures.
        fs::remove(r->path);
        continue;
      }
      EXPECT_TRUE(std::any_of(sentences.begin(), sentences.end(), [&](const std::string& s) {
        return r.message().starts_with(s);
      })) << r.message();
    }
  }
  EXPECT_EQ(previews_in_folder(), before);
}

TEST(SheetRefusals, XlsGridsSpanningTheWholeSheetAreReadFromTheirCells) {
  // 9 KB whose sheets each claim the whole grid, with a cell at A1 and one
  // at IV65536: only the cells stored are held.
  auto r = convert_to_preview(consumable(test::office_workbooks() / "grid.xls"), ConvertFormat::Excel, std::nullopt);
  ASSERT_TRUE(r) << r.message();
  // All 65536 rows count as data, so the first one was not taken for a header.
  EXPECT_EQ(r->rows, 65536u);
  EXPECT_EQ(r->columns, 256u);
}

TEST(SheetRefusals, InflatedBytesAreCapped) {
  // A sheet part of 3 MiB (mostly white space, which deflates to almost
  // nothing) against caps of 1 MiB per part and 2 MiB in all.
  const std::string big = sheet_xml("<row><c><v>1</v></c></row>" + std::string(3u << 20, ' '));
  SheetLimits limits;
  // Only the cap on a single part is lowered here, to 1 MiB; the sheet part of just over 3 MiB is
  // the one that breaks it.
  limits.entry_bytes = 1u << 20;
  auto r = convert_to_preview(write_zip("big.xlsx", xlsx_parts(big)), ConvertFormat::Excel, std::nullopt, limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(),
            "Could not read the sheet \"S\": the part xl/worksheets/sheet1.xml inflates to more than 1 "
            "MB, more than this preview reads");

  // The cap per part now lies above the 3 MiB, so the refusal can come only from the cap on all
  // parts together.
  limits.entry_bytes = 4u << 20;
  limits.total_bytes = 2u << 20;
  r = convert_to_preview(write_zip("big2.xlsx", xlsx_parts(big)), ConvertFormat::Excel, std::nullopt, limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(),
            "Could not read the sheet \"S\": its parts inflate to more than 2 MB, more than this preview reads");
}

// A cell that carries its own text, with no shared string table needed. The text goes in
// unescaped.
std::string inline_cell(const std::string& ref, const std::string& text) {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

TEST(SheetHeader, NamesFromTheFirstRow) {
  // A text first row with an empty cell and repeated names; the range starts
  // at column B.
  const std::string rows = "<row r=\"2\">" + inline_cell("B2", "Name") + inline_cell("D2", " Name ") +
                           inline_cell("E2", "Name_2") +
                           "</row><row r=\"3\"><c r=\"B3\"><v>1</v></c><c r=\"C3\" t=\"b\"><v>1</v></c>"
                           "<c r=\"E3\" t=\"e\"><v>#DIV/0!</v></c></row>";
  auto r = convert_to_preview(write_zip("h.xlsx", xlsx_parts(sheet_xml(rows))), ConvertFormat::Excel, std::nullopt);
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(r->notice, "The first row is used as the column names.");
  const columnar::RecordBatch got = test::read_preview(r->path);
  std::vector<std::string> names;
  for (const auto& f : got.schema->fields) names.push_back(f->name);
  // From B2, C2, D2 and E2 in turn: "Name" is kept; the empty cell is the second column of the
  // range, hence "B"; " Name " is trimmed, found taken and becomes "Name_2"; the literal "Name_2"
  // then collides with that and becomes "Name_2_2".
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "B", "Name_2", "Name_2_2"}));
  EXPECT_EQ(got.columns[1]->type->id, TypeId::Boolean);
  EXPECT_EQ(got.columns[2]->type->id, TypeId::Utf8);  // no data: text, all null
  EXPECT_TRUE(got.columns[2]->is_null(0));
  // An error cell is kept as its text, which makes the column a text column.
  EXPECT_EQ(std::string(got.columns[3]->view(0)), "#DIV/0!");
}

TEST(SheetHeader, FirstRowIsDataUnlessItIsText) {
  const std::string numbers_notice =
      "The first row has numbers, so it is shown as data and the columns are named A, B, C\u2026";
  struct Case {
    std::string what, rows;
    uint64_t data_rows;
  };
  // A first row becomes the names only if it is all text and has rows below it. A lone row of text
  // stays data, and one number or boolean is enough to keep the row as data. All three cases
  // expect the same notice.
  const Case cases[] = {
      {"one row of text", "<row r=\"1\">" + inline_cell("A1", "a") + inline_cell("B1", "b") + "</row>", 1},
      {"a number in the first row",
       "<row r=\"1\">" + inline_cell("A1", "a") + "<c r=\"B1\"><v>2</v></c></row><row r=\"2\">" +
           inline_cell("A2", "x") + "</row>",
       2},
      {"a boolean in the first row",
       "<row r=\"1\"><c r=\"A1\" t=\"b\"><v>0</v></c></row><row r=\"2\">" + inline_cell("A2", "x") + "</row>", 2},
  };
  for (const Case& c : cases) {
    auto r = convert_to_preview(write_zip("d.xlsx", xlsx_parts(sheet_xml(c.rows))), ConvertFormat::Excel, std::nullopt);
    ASSERT_TRUE(r) << c.what << ": " << r.message();
    EXPECT_EQ(r->notice, numbers_notice) << c.what;
    EXPECT_EQ(r->rows, c.data_rows) << c.what;
    // With the first row kept as data, the columns fall back to letters.
    EXPECT_EQ(test::read_preview(r->path).schema->fields[0]->name, "A") << c.what;
  }
}

// What a conversion in a child process answered ("rows R columns C" or the
// sentence), and how much memory the child took for it; the child may grow
// 3 GiB before its address space runs out.
fw::test::ChildMeasure convert_in_child(const fs::path& input, const std::optional<std::string>& sheet = std::nullopt) {
  // The child shares the file system with the test, so it removes the preview it made, and the
  // parent can check afterwards that the input was consumed.
  return fw::test::measure_in_child(3ull << 30, [&] {
    auto r = convert_to_preview(input, ConvertFormat::Excel, sheet);
    if (!r) return r.message();
    fs::remove(r->path);
    return "rows " + std::to_string(r->rows) + " columns " + std::to_string(r->columns);
  });
}

// An xlsx whose shared strings are `strings` and whose sheet has `rows` rows
// of `cols` cells, cell k naming shared string k modulo their number.
fs::path shared_string_xlsx(const std::string& name, const std::vector<std::string>& strings, size_t rows,
                            size_t cols) {
  std::string sst = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  for (const std::string& s : strings) sst += "<si><t>" + s + "</t></si>";
  sst += "</sst>";
  std::string body;
  size_t k = 0;
  for (size_t r = 0; r < rows; ++r) {
    body += "<row>";
    // Counts cells across the rows without starting over. With two strings and two columns, column
    // 0 always names string 0 and column 1 string 1. `strings` must not be empty, or the modulo
    // divides by zero.
    for (size_t c = 0; c < cols; ++c) body += "<c t=\"s\"><v>" + std::to_string(k++ % strings.size()) + "</v></c>";
    body += "</row>";
  }
  auto parts = xlsx_parts(sheet_xml(body));
  // The relationships part has no entry for the shared strings, so the reader must find them by
  // their usual path.
  parts.emplace_back("xl/sharedStrings.xml", std::move(sst));
  return write_zip(name, parts);
}

TEST(SheetBombs, SharedAndRepeatedTextIsCountedAgainstTheTextLimit) {
  // Small files whose cells name or repeat long texts: each text is held
  // once, every cell that shows it counts it against the 256 MB the preview
  // spells out, and the answer names that limit. The last file stays under
  // it and converts.
  const std::string too_much =
      "Could not read the sheet \"S\": its cells hold more than 256 MB of text, more than "
      "this preview reads";
  struct Case {
    std::string what;
    std::function<fs::path()> make;
    std::string answer;
  };
  // Each file is built only when its turn comes, so the large strings of one case are gone before
  // the next. Spelled out, the first three come to about 30 GB, 2 GB and 3 GB. The last has 2,000
  // cells of 100,000 characters, 200 MB, and loses one of its 1000 rows to the header.
  const Case cases[] = {
      {"a million cells naming one text of 30,000 characters",
       [] { return shared_string_xlsx("one.xlsx", {std::string(30'000, 'a')}, 1000, 1000); }, too_much},
      {"2,000 cells naming 200 texts of 1 MiB",
       [] {
         std::vector<std::string> strings;
         for (int k = 0; k < 200; ++k) strings.push_back(std::string(1u << 20, static_cast<char>('a' + k % 26)));
         return shared_string_xlsx("many.xlsx", strings, 200, 10);
       },
       too_much},
      {"a cell of 1 MiB of text repeated 60 by 50",
       [] {
         return write_zip("repeat.ods",
                          {{"mimetype", kOdsMime},
                           {"content.xml", ods_content("<table:table-row table:number-rows-repeated=\"50\">"
                                                       "<table:table-cell office:value-type=\"string\" "
                                                       "table:number-columns-repeated=\"60\"><text:p>" +
                                                       std::string(1u << 20, 'r') +
                                                       "</text:p></table:table-cell></table:table-row>")}});
       },
       too_much},
      {"a shared text of more than 1 MiB",
       [] { return shared_string_xlsx("long.xlsx", {std::string((1u << 20) + 1, 'l')}, 1, 1); },
       "Could not read the sheet \"S\": a cell holds more text than this preview reads"},
      {"an inline text of more than 1 MiB",
       [] {
         return write_zip(
             "inline.xlsx",
             xlsx_parts(sheet_xml("<row>" + inline_cell("A1", std::string((1u << 20) + 1, 'i')) + "</row>")));
       },
       "Could not read the sheet \"S\": a cell holds more text than this preview reads"},
      {"2,000 cells naming one text of 100,000 characters (200 MB)",
       [] { return shared_string_xlsx("under.xlsx", {std::string(100'000, 'u')}, 1000, 2); }, "rows 999 columns 2"},
  };
  for (const Case& c : cases) {
    // Built in the parent, outside the measured work, so the memory spent on making the file is
    // not charged to the conversion.
    const fs::path input = c.make();
    SCOPED_TRACE(c.what + " (" + std::to_string(fs::file_size(input)) + " bytes)");
    const auto got = convert_in_child(input);
    EXPECT_EQ(got.answer, c.answer);
    // The bound is 320 MiB, a little over the text limit, times a factor from the test support.
    // Holding a copy of the text for each cell would go far beyond it in the first case.
    EXPECT_LT(got.grew_bytes, (320ull << 20) * fw::test::kResidentPerByteHeld)
        << "grew by " << (got.grew_bytes >> 20) << " MiB";
    EXPECT_FALSE(fs::exists(input));
  }
}

TEST(SheetBombs, AnXlsSectorChainThatLoopsIsStoppedAtTheFileSize) {
  // 2 MB whose table of sectors names its one table sector 4,097 times
  // (half a million entries), and whose stream's chain loops between two
  // sectors: it is refused before it has read more sectors than the file
  // holds.
  const uint32_t sectors = 4096, fat_count = sectors + 1, difat_count = 32;
  std::string header = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(16, '\0') + le16(0x3E) +
                       le16(3) + le16(0xFFFE) + le16(9) + le16(6) + std::string(10, '\0') + le32(fat_count) + le32(1) +
                       le32(0) + le32(4096) + le32(0xFFFFFFFE) + le32(0) + le32(4) + le32(difat_count);
  header += std::string(109 * 4, '\0');  // every table sector is sector 0
  // Entry 2 points to 3 and entry 3 back to 2: this is the loop the stream's chain runs into.
  std::string fat = le32(0xFFFFFFFD) + le32(0xFFFFFFFE) + le32(3) + le32(2);
  fat.resize(512, '\xFF');
  // The directory's first entry is the stream itself, its name written out in two-byte characters:
  // 8 letters and a terminator make 18 bytes.
  std::string dir = std::string("W\0o\0r\0k\0b\0o\0o\0k\0\0\0", 18);
  dir.resize(64, '\0');
  dir += le16(18) + '\x02' + '\x01' + le32(0xFFFFFFFF) + le32(0xFFFFFFFF) + le32(0xFFFFFFFF);
  dir.resize(0x74, '\0');
  // The stream starts at sector 2, inside the loop. Its size of 5000 is above the 4096 cutoff, so
  // it is followed through the ordinary table.
  dir += le32(2) + le32(5000) + le32(0);
  dir.resize(512, '\0');
  // Sector 0 is the table, 1 the directory, and the 1024 zero bytes are sectors 2 and 3. The list
  // sectors therefore begin at sector 4, as the header says.
  std::string file = header + fat + dir + std::string(1024, '\0');
  for (uint32_t k = 0; k < difat_count; ++k) {
    std::string difat(127 * 4, '\0');
    // List sector k sits at sector 4 + k and links to 5 + k; the last one ends the chain. Their
    // entries are zeros, so each names sector 0 again.
    file += difat + le32(k + 1 == difat_count ? 0xFFFFFFFE : 5 + k);
  }
  // Pads to the header plus 4096 sectors, the number of sectors that bounds how far a chain may be
  // followed.
  file.resize((sectors + 1) * size_t{512}, '\0');
  const auto got = convert_in_child(write_file("loop.xls", file));
  EXPECT_EQ(got.answer, "Not a readable spreadsheet: the compound file is damaged or cut short");
  // Far below what keeping sectors from an endless chain would take, so the loop must have been
  // noticed early.
  EXPECT_LT(got.grew_bytes, 64u << 20);
}

TEST(SheetBombs, OfficeXlsWithSharedTextIsCountedToo) {
  // LibreOffice's xls of 20,000 cells naming one text of 16,000 characters:
  // 320 MB spelled out.
  const auto got = convert_in_child(consumable(test::office_workbooks() / "shared.xls"));
  EXPECT_EQ(got.answer,
            "Could not read the sheet \"Shared\": its cells hold more than 256 MB of text, more than this preview "
            "reads");
  EXPECT_LT(got.grew_bytes, 320ull << 20) << "grew by " << (got.grew_bytes >> 20) << " MiB";
}

TEST(SheetBombs, ATextSharedByManyCellsIsCopiedIntoEachOfThem) {
  // The one text of the pool reaches every cell of the preview that names it.
  const std::string text = "shared " + std::string(5000, 's');
  // Eight cells alternate between the two strings, so each row reads "head" and then the long
  // text. The first row becomes the names, which leaves three rows of data.
  auto r = convert_to_preview(shared_string_xlsx("few.xlsx", {"head", text}, 4, 2), ConvertFormat::Excel, std::nullopt);
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(r->rows, 3u);
  const columnar::RecordBatch got = test::read_preview(r->path);
  ASSERT_EQ(got.schema->fields.size(), 2u);
  EXPECT_EQ(got.schema->fields[0]->name, "head");
  // The name is the full 5007 characters: a long header text is not shortened.
  EXPECT_EQ(got.schema->fields[1]->name, text);
  for (int64_t row = 0; row < 3; ++row) {
    EXPECT_EQ(got.columns[0]->view(row), "head");
    EXPECT_EQ(got.columns[1]->view(row), text);
  }
}

TEST(SheetPreview, FilesArePrivate) {
  auto r = convert_to_preview(consumable(test::office_workbooks() / "source.xlsx"), ConvertFormat::Excel, std::nullopt);
  ASSERT_TRUE(r) << r.message();
  // Masked to the permission bits, the file must be readable and writable by its owner alone, and
  // the folder below must be open to the owner alone. Any bit for group or others fails the test.
  EXPECT_EQ(fs::status(r->path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(fs::path(r->path).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::path(r->path).parent_path().filename(), "fennowick-tables");
}

}  // namespace
}  // namespace fw::convert
