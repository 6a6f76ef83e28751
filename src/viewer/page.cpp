/*
 * Small helpers that turn rows into page JSON, choose how many rows a page asks for, shorten long
 * values and derive a display name from a path or URL. They keep no state between calls.
 */
#include "viewer/page.hpp"

#include <nlohmann/json.hpp>

namespace fw::viewer {

nlohmann::ordered_json page_column_json(const PageColumn& column) {
  nlohmann::ordered_json values = nlohmann::ordered_json::array();
  for (const auto& v : column.values) {
    if (v) {
      values.push_back(*v);
    } else {
      // A missing field stays in the array as null, so that positions in `values` still match page
      // rows and the positions in `truncated`.
      values.push_back(nullptr);
    }
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["values"] = std::move(values);
  out["truncated"] = column.truncated;
  return out;
}

void serialize_field_row_indices(nlohmann::ordered_json& page, const std::optional<std::vector<uint64_t>>& rows) {
  if (rows) {
    page["rowIndices"] = *rows;
  } else {
    page["rowIndices"] = nullptr;
  }
}

// Tries the largest count first. An average of 5000 bytes fails for 512 rows (limit 4096) and
// passes for 384 (limit 5461); above 43690 bytes the answer is 32.
uint32_t suggested_page_rows(uint64_t avg_row_bytes) {
  // A comparison rather than a product, which a huge average would wrap.
  for (uint32_t rows : {512u, 384u, 256u, 192u, 128u, 96u, 64u, 48u})
    if (avg_row_bytes <= (2u << 20) / rows) return rows;
  return 32;
}

bool truncate_chars(std::string& text, size_t max_chars) {
  // Fewer bytes than characters allowed: nothing to count.
  if (text.size() <= max_chars) return false;
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so only first bytes are counted. The cut
    // falls on the first byte of the character over the limit and never splits one: "aéb" with a
    // limit of 2 is resized to 3 bytes, "aé".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == max_chars) {
        text.resize(i);
        return true;
      }
      ++chars;
    }
  }
  return false;
}

std::string source_file_name(std::string_view label) {
  const size_t slash = label.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? label : label.substr(slash + 1);
  const size_t q = name.find('?');
  if (q != std::string_view::npos) name = name.substr(0, q);
  return std::string(name);
}

std::vector<std::string> skip_null_values(const std::vector<std::string>& families) {
  std::vector<std::string> out;
  for (const auto& f : families) {
    if (f != "null") out.push_back(f);
  }
  return out;
}

}  // namespace fw::viewer
