/*
 * Converts between the text of a table cell and columnar values, with special handling for byte
 * columns, whose cells are typed as hexadecimal digits. Parsing checks the digits and width, then
 * builds a one-value array of the column's type; other types go to the general scalar parser. In
 * the other direction, a byte array becomes a text array through the display formatter.
 */
#include "parquet_viewer/cell_text.hpp"

#include <string>

#include "columnar/cast.hpp"
#include "columnar/compute.hpp"
#include "columnar/display.hpp"

namespace fw::parquet {

namespace col = fw::columnar;
using col::TypeId;

// Looks through to the value type, so a dictionary of bytes counts as bytes.
bool is_bytes_type(const col::DataType& type) {
  const col::DataType& t = col::value_type_of(type);
  return t.id == TypeId::Binary || t.id == TypeId::LargeBinary || t.id == TypeId::FixedSizeBinary;
}

namespace {

// Gives -1 for anything that is not a hexadecimal digit.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 8-4-4-4-12 form: hyphens at 8, 13, 18 and 23 of 36 characters.
bool uuid_form(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen != (s[i] == '-')) return false;
  }
  return true;
}

// A fixed_width of 0 accepts any length, including empty text.
Result<std::string> hex_to_bytes(std::string_view text, int32_t fixed_width) {
  std::string digits;
  if (fixed_width == 16 && uuid_form(text)) {
    for (char c : text)
      if (c != '-') digits.push_back(c);
    // The view now points into `digits`, which is declared outside the block so that it outlives
    // it.
    text = digits;
  }
  if (text.size() % 2 != 0) return fail("bytes are written as two hexadecimal digits each, for example 00ff37");
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) return fail("bytes are written as hexadecimal digits (0-9, a-f), for example 00ff37");
    // For example, "37" gives 3 * 16 + 7 = 55.
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  if (fixed_width > 0 && out.size() != static_cast<size_t>(fixed_width))
    return fail("this column holds exactly " + std::to_string(fixed_width) + " bytes (" +
                std::to_string(fixed_width * 2) + " hexadecimal digits" +
                (fixed_width == 16 ? ", or a UUID as 8-4-4-4-12" : "") + "), not " + std::to_string(out.size()));
  return out;
}

}  // namespace

Result<col::ArrayPtr> parse_cell_text(std::string_view text, const col::TypePtr& type) {
  if (!is_bytes_type(*type)) return col::parse_scalar(text, type);
  const col::DataType& t = col::value_type_of(*type);
  FW_TRY(std::string bytes, hex_to_bytes(text, t.id == TypeId::FixedSizeBinary ? t.byte_width : 0));
  // The value is built in the plain type first, then cast back if the column is
  // dictionary-encoded.
  const col::TypePtr plain = type->id == TypeId::Dictionary ? type->value_type : type;
  col::ArrayBuilder b(plain);
  b.append_string(bytes);
  col::ArrayPtr value = b.finish();
  if (plain == type) return value;
  return col::cast(value, type, col::CastMode::Strict);
}

Result<col::ArrayPtr> bytes_as_shown(const col::ArrayPtr& array) {
  if (!is_bytes_type(*array->type)) return array;
  // Decoded first so that row i of the formatter and of the null test is the value itself, not a
  // dictionary index.
  col::ArrayPtr plain = col::decode_dictionary(array);
  auto formatter = col::ValueFormatter::make(plain);
  if (!formatter) return formatter.take_error();
  col::ArrayBuilder b(col::utf8());
  std::string text;
  for (int64_t i = 0; i < plain->length; ++i) {
    if (plain->is_null(i)) {
      b.append_null();
      continue;
    }
    // The string is reused from row to row, so it must be emptied first.
    text.clear();
    formatter->write(i, text);
    b.append_string(text);
  }
  return b.finish();
}

}  // namespace fw::parquet
