/*
 * Tests whether a text needs quoting and appends it to the output, plain or quoted.
 */
#include "viewer/csv_field.hpp"

#include "viewer/byte_search.hpp"

namespace fw::viewer {

bool csv_needs_quotes(std::string_view text) {
  const char* p = text.data();
  size_t n = text.size();
  // Four characters are sought, two per mask, so each block is compared twice; the loop below
  // takes the last 0 to 63 bytes.
  for (; n >= 64; p += 64, n -= 64)
    if (match_mask64(p, ',', '"') | match_mask64(p, '\n', '\r')) return true;
  for (; n > 0; ++p, --n)
    if (*p == ',' || *p == '"' || *p == '\n' || *p == '\r') return true;
  return false;
}

void append_csv_field(std::string& out, std::string_view text, EmptyCsvField empty) {
  if (text.empty()) {
    if (empty == EmptyCsvField::Quoted) out += "\"\"";
    return;
  }
  if (!csv_needs_quotes(text)) {
    out += text;
    return;
  }
  out.push_back('"');
  // The stretches between double quotes are copied whole.
  for (size_t from = 0;;) {
    const size_t quote = text.find('"', from);
    if (quote == std::string_view::npos) {
      out.append(text.substr(from));
      break;
    }
    // Copies up to and including the quote, then adds a second one: a"b comes out as "a""b".
    out.append(text.substr(from, quote + 1 - from));
    out.push_back('"');
    from = quote + 1;
  }
  out.push_back('"');
}

}  // namespace fw::viewer
