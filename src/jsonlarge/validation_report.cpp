/*
 * Puts a validation result into JSON and reads a file again from its start for two details: the
 * kind of its top-level value, and the lines around an error. Each function opens its own reader,
 * and none shares state with another.
 */
#include <nlohmann/json.hpp>

#include "jsonlarge/inspect.hpp"
#include "jsonlarge/position_reader.hpp"
#include "jsonlarge/validate.hpp"

namespace fw::jsonlarge {

using nlohmann::json;

json validation_json(const ValidationResult& v) {
  json out = json::object();
  out["valid"] = v.valid;
  out["topLevel"] = v.top_level ? json(*v.top_level) : json(nullptr);
  if (v.error) {
    json context = json::array();
    for (const ContextLine& c : v.error->context)
      context.push_back(
          {{"line", c.line}, {"text", c.text}, {"startColumn", c.start_column}, {"clippedAfter", c.clipped_after}});
    out["error"] = {{"message", v.error->message},
                    {"line", v.error->line},
                    {"column", v.error->column},
                    {"context", std::move(context)}};
  } else {
    out["error"] = nullptr;
  }
  out["elapsedMs"] = v.elapsed_ms;
  return out;
}

// Reads blocks of up to 8 KiB until a byte is neither whitespace nor one of the three UTF-8
// byte-order-mark bytes; that byte alone decides the kind. An unreadable file, or one with nothing
// but skipped bytes, gives no value.
std::optional<std::string> json_top_level_kind(const fs::path& path) {
  auto reader = PositionReader::open(path, 0, 0, 8192);
  if (!reader) return std::nullopt;
  for (;;) {
    auto more = reader->fill();
    if (!more || !*more) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(reader->data());
    size_t n = reader->available();
    for (size_t i = 0; i < n; ++i) {
      unsigned char c = p[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0xEF || c == 0xBB || c == 0xBF) continue;
      return value_kind(c);
    }
    reader->consume(n);
  }
}

std::vector<ContextLine> json_error_context(const fs::path& path, uint64_t line, uint64_t column) {
  std::vector<ContextLine> out;
  auto reader = PositionReader::open(path, 0, 0, kBlockBytes);
  if (!reader) return out;
  reader->set_counting(false);
  uint64_t first = line > 2 ? line - 2 : 1;
  std::string kept;
  for (uint64_t i = 1; i < first; ++i) {
    auto r = read_line_window(*reader, 0, 0, kept);
    if (!r) return {};
    if (!*r) return out;
  }
  for (uint64_t i = first; i <= line + 2; ++i) {
    // Only the error's own line is shifted, to keep 120 columns before the error: column 300 skips
    // 179, so the text starts at column 180.
    uint64_t skip = (i == line && column >= 121) ? column - 121 : 0;
    auto r = read_line_window(*reader, skip, 240, kept);
    if (!r) return {};
    if (!*r) break;
    uint64_t length = **r;
    std::string text = utf8_lossy(kept);
    while (!text.empty() && text.back() == '\r') text.pop_back();
    // Measured on the raw bytes, before decoding and the dropped carriage returns change the
    // length of the text.
    uint64_t shown_end = skip + kept.size();
    out.push_back({i, std::move(text), skip + 1, length > shown_end ? length - shown_end : 0});
  }
  return out;
}

}  // namespace fw::jsonlarge
