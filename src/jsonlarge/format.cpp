/*
 * Rewrites a JSON file in a chosen layout in one streaming pass, without building a tree.
 * json_parse_layout turns the requested text into a Layout, and json_write_job expands its unit
 * into a table of line breaks. copy_json_pass then drives the callback, which handles the bytes
 * outside strings, while `depth` and `pending_break` carry the nesting from one byte to the next.
 * The callback does not check the grammar, so the input should already be valid JSON.
 */
#include "jsonlarge/format.hpp"

#include <cerrno>
#include <cstring>

#include "jsonlarge/job_input.hpp"
#include "jsonlarge/space_guard.hpp"

namespace fw::jsonlarge {

std::string Layout::unit() const {
  switch (kind) {
    case Kind::Spaces:
      return std::string(width, ' ');
    case Kind::Tab:
      return "\t";
    case Kind::Minify:
      return "";
  }
  return "";
}

Result<Layout> json_parse_layout(std::string_view text) {
  if (text == "tab") return Layout{Layout::Kind::Tab, 0};
  if (text == "minify") return Layout{Layout::Kind::Minify, 0};
  std::string_view digits = text;
  // One leading plus is accepted, so "+4" means 4, while "+" alone leaves no digits and fails.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  unsigned value = 0;
  bool ok = !digits.empty();
  for (char c : digits) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Stopping here keeps a long run of digits from overflowing: "300" goes 3, 30, 300 and ends.
    if (value > 255) {
      ok = false;
      break;
    }
  }
  if (!ok || value < 1 || value > 8) return fail("Unknown indent: " + std::string(text));
  return Layout{Layout::Kind::Spaces, static_cast<uint8_t>(value)};
}

std::string too_deep_message() {
  return "This document nests deeper than " + std::to_string(kMaxIndentDepth) +
         " levels, too deep to lay out with indentation. Choose the minified layout to format it.";
}

namespace {

inline bool is_token_end(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':' || c == ']' || c == '}';
}

}  // namespace

Result<uint64_t> json_write_job(const fs::path& source, const fs::path& output, const Layout& layout,
                                JobProgress& progress) {
  FW_TRY(Fd in, open_job_input(source, progress));
  // The work folder is private (0700); the mode is what a saved copy keeps.
  Fd out = Fd::create(output, 0666);
  if (!out) return fail("Cannot write " + path_text(output) + ": " + errno_text(errno));
  BufferedWriter w(out.get(), kBlockBytes);
  SpaceGuard space(output, "formatting");

  const bool minify = layout.minify();
  const std::string unit = layout.unit();
  // The break text of depth d is the first 1 + d × unit bytes.
  std::string breaks;
  if (!minify) {
    breaks.reserve(1 + unit.size() * kMaxIndentDepth);
    breaks += '\n';
    for (uint64_t i = 0; i < kMaxIndentDepth; ++i) breaks += unit;
  }
  const size_t unit_len = unit.size();

  // Set after an opening bracket, whose line break waits until the next byte shows whether the
  // container is empty: "[]" stays on one line, "[1]" does not.
  bool pending_break = false;
  uint64_t depth = 0;

  // Needs `d` within kMaxIndentDepth, or the write reads past the table. With a two-space unit,
  // depth 3 writes 1 + 3 × 2 = 7 bytes.
  auto write_break = [&](uint64_t d) { return w.write(breaks.data(), 1 + d * unit_len); };
  auto flush_pending = [&]() -> bool {
    if (!pending_break) return true;
    pending_break = false;
    return minify || write_break(depth);
  };

  FW_TRY_STATUS(copy_json_pass(in, progress, w, space,
                               [&](const char*& p, const char* end, bool& in_string, std::string& refusal) {
                                 const unsigned char c = static_cast<unsigned char>(*p);
                                 bool ok = true;
                                 switch (c) {
                                   case ' ':
                                   case '\t':
                                   case '\n':
                                   case '\r':
                                     // `pending_break` is left alone, so "[ ]" still comes out as
                                     // "[]".
                                     ++p;
                                     return PassStep::More;
                                   case '"':
                                     ok = flush_pending() && w.put('"');
                                     // The bytes that follow belong to the string; a comma among
                                     // them must not reach this switch, or it would break the
                                     // line.
                                     in_string = true;
                                     ++p;
                                     break;
                                   case ',':
                                     ok = w.put(',') && (minify || write_break(depth));
                                     ++p;
                                     break;
                                   case ':':
                                     ok = minify ? w.put(':') : w.write(": ", 2);
                                     ++p;
                                     break;
                                   case '[':
                                   case '{':
                                     // Tested before the depth grows, so write_break stays inside
                                     // its table; minify uses no table and has no limit here.
                                     if (!minify && depth + 1 > kMaxIndentDepth) {
                                       refusal = too_deep_message();
                                       return PassStep::Refused;
                                     }
                                     ok = flush_pending() && w.put(static_cast<char>(c));
                                     ++depth;
                                     pending_break = true;
                                     ++p;
                                     break;
                                   case ']':
                                   case '}':
                                     // The depth drops first so that the closer lines up with its
                                     // opener's line: with two spaces, {"a":[]} gives "{", then "
                                     // "a": []", then "}". The guard keeps an unmatched closer
                                     // from wrapping the unsigned depth.
                                     if (depth > 0) --depth;
                                     if (pending_break)
                                       pending_break = false;
                                     else if (!minify)
                                       ok = write_break(depth);
                                     ok = ok && w.put(static_cast<char>(c));
                                     ++p;
                                     break;
                                   default: {
                                     ok = flush_pending();
                                     // A number or literal cut by `end` is written up to there;
                                     // its rest enters this branch again and follows directly, as
                                     // no break is pending by then.
                                     const char* q = p + 1;
                                     while (q < end && !is_token_end(static_cast<unsigned char>(*q))) ++q;
                                     ok = ok && w.write(p, static_cast<size_t>(q - p));
                                     p = q;
                                     break;
                                   }
                                 }
                                 return ok ? PassStep::More : PassStep::WriteFailed;
                               }));
  // Indented output ends with a newline, but an output with nothing written stays empty.
  if (!minify && w.written() > 0 && !w.put('\n')) return fail(errno_text(w.error()));
  if (!w.flush()) return fail(errno_text(w.error()));
  return w.written();
}

}  // namespace fw::jsonlarge
