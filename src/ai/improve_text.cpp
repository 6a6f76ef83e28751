#include "ai/improve_text.hpp"

#include <algorithm>
#include <array>

#include "app/text.hpp"
#include "base/ascii.hpp"

namespace fw::ai {

namespace {

constexpr size_t kMaxInstructionChars = 300;
constexpr int32_t kCustomBudget = 1536;
constexpr size_t kLeadInLimit = 120;

constexpr std::string_view kPresetPrompt =
    "You are a careful editor. You rewrite the text the user gives you. Reply with the rewritten text only: no "
    "introduction, no quotation marks around it, no notes or explanation afterwards. Write in the same language as "
    "the text. Keep Markdown formatting, links, and anything in `backticks` exactly as it is.";
constexpr std::string_view kCustomPrompt =
    "You are a helpful writing assistant. Do exactly what the user asks: edit the text they give you, or expand on "
    "it, or write something new from it, however long that takes. Reply with the result only: no introduction, no "
    "quotation marks around it, no notes or explanation afterwards. Write in the language of the request. Keep "
    "anything in `backticks` exactly as it is.";

struct NamedStyle {
  std::string_view name;
  StyleKind kind;
  std::string_view instruction;
};
constexpr NamedStyle kStyles[] = {
    {"fix", StyleKind::Fix,
     "Correct the spelling, grammar and punctuation of this text. Change nothing else: keep the wording, tone and "
     "length."},
    {"clearer", StyleKind::Clearer,
     "Rewrite this text so it is clearer and easier to follow. Keep its meaning, tone and roughly its length."},
    {"shorter", StyleKind::Shorter, "Make this text shorter and more concise. Keep every important point."},
    {"formal", StyleKind::Formal, "Rewrite this text in a more formal, professional tone. Keep its meaning."},
    {"friendly", StyleKind::Friendly,
     "Rewrite this text in a warmer, friendlier and more casual tone. Keep its meaning."},
    {"custom", StyleKind::Custom, ""},
};

constexpr std::string_view kLeadIns[] = {"here is",   "here's",  "sure",      "certainly", "okay",    "ok,",
                                         "of course", "revised", "rewritten", "corrected", "improved"};
constexpr std::string_view kNotes[] = {"note:",  "(note",     "notes:",    "changes:",     "changes made",
                                       "i made", "i changed", "i've made", "explanation:", "here's what"};

// Length of the UTF-8 sequence a lead byte opens; 0 for a byte that opens none.
size_t sequence_length(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf) return 2;
  if (c >= 0xe0 && c <= 0xef) return 3;
  if (c >= 0xf0 && c <= 0xf4) return 4;
  return 0;
}

// Whether byte `k` (1-based after the lead) may follow in this sequence.
bool continuation_ok(unsigned char lead, size_t k, unsigned char c) {
  if (k == 1) {
    if (lead == 0xe0) return c >= 0xa0 && c <= 0xbf;
    if (lead == 0xed) return c >= 0x80 && c <= 0x9f;
    if (lead == 0xf0) return c >= 0x90 && c <= 0xbf;
    if (lead == 0xf4) return c >= 0x80 && c <= 0x8f;
  }
  return c >= 0x80 && c <= 0xbf;
}

// Decodes the code point at `i` (valid UTF-8 assumed); its length in `len`.
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  auto c = static_cast<unsigned char>(s[i]);
  len = std::max<size_t>(1, sequence_length(c));
  if (i + len > s.size()) len = 1;
  if (len == 1) return c;
  char32_t cp = c & (0xff >> (len + 1));
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  return cp;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t len = 0;
    if (!is_unicode_space(decode_at(s, i, len))) break;
    i += len;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80 && end - start < 4) --start;
    size_t len = 0;
    char32_t cp = decode_at(s, start, len);
    if (start + len != end || !is_unicode_space(cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string drop_lead_in(std::string_view text) {
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return std::string(text);
  std::string_view line = text.substr(0, nl);
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::string lowered = ascii_lower(trim_unicode_space(line));
  bool lead_in =
      lowered.ends_with(':') && lowered.size() < kLeadInLimit &&
      std::any_of(std::begin(kLeadIns), std::end(kLeadIns), [&](std::string_view p) { return lowered.starts_with(p); });
  std::string_view rest = trim_start(text.substr(nl + 1));
  if (!lead_in || rest.empty()) return std::string(text);
  return std::string(rest);
}

std::string drop_code_fence(std::string_view text, std::string_view passage) {
  if (!text.starts_with("```") || trim_start(passage).starts_with("```")) return std::string(text);
  while (text.starts_with('`')) text.remove_prefix(1);
  if (size_t nl = text.find('\n'); nl != std::string_view::npos) text.remove_prefix(nl + 1);
  text = trim_end(text);
  while (text.ends_with('`')) text.remove_suffix(1);
  return std::string(trim_unicode_space(text));
}

std::string drop_wrapping_quotes(std::string text, std::string_view passage) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kPairs = {{
      {"\"", "\""},
      {"\u201c", "\u201d"},
      {"'", "'"},
  }};
  std::string_view trimmed_passage = trim_unicode_space(passage);
  for (const auto& [open, close] : kPairs) {
    if (text.size() < 2 || text.size() < open.size() + close.size()) continue;
    if (!text.starts_with(open) || !text.ends_with(close)) continue;
    if (trimmed_passage.starts_with(open) && trimmed_passage.ends_with(close)) continue;
    std::string_view inner = std::string_view(text).substr(open.size(), text.size() - open.size() - close.size());
    text = std::string(trim_unicode_space(inner));
  }
  return text;
}

std::string drop_trailing_notes(std::string text, std::string_view passage) {
  std::string lowered_passage = ascii_lower(passage);
  for (size_t at = text.find("\n\n"); at != std::string::npos; at = text.find("\n\n", at + 2)) {
    std::string rest = ascii_lower(trim_start(std::string_view(text).substr(at)));
    for (std::string_view phrase : kNotes) {
      if (!rest.starts_with(phrase)) continue;
      if (lowered_passage.find(phrase) != std::string::npos) break;
      text.resize(at);
      return text;
    }
  }
  return text;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) { return trim_end(trim_start(text)); }

Result<ImproveStyle> parse_style(std::string_view style, const std::optional<std::string>& instruction) {
  for (const auto& named : kStyles) {
    if (named.name != style) continue;
    if (named.kind != StyleKind::Custom) return ImproveStyle{named.kind, {}};
    std::string_view text = instruction ? trim_unicode_space(*instruction) : std::string_view();
    if (text.empty()) return fail("Say what to do with the paragraph");
    size_t chars = 0, end = 0;
    while (end < text.size() && chars < kMaxInstructionChars) {
      size_t len = 0;
      decode_at(text, end, len);
      end += len;
      ++chars;
    }
    return ImproveStyle{StyleKind::Custom, std::string(text.substr(0, end))};
  }
  return fail("Unknown style: " + std::string(style));
}

std::string style_instruction(const ImproveStyle& style) {
  if (style.kind == StyleKind::Custom) return style.instruction;
  for (const auto& named : kStyles)
    if (named.kind == style.kind) return std::string(named.instruction);
  return {};
}

std::string_view system_prompt(const ImproveStyle& style) {
  return style.kind == StyleKind::Custom ? kCustomPrompt : kPresetPrompt;
}

std::string user_message(const ImproveStyle& style, std::string_view passage) {
  std::string instruction = style_instruction(style);
  if (trim_unicode_space(passage).empty()) return instruction;
  return instruction + "\n\nText:\n" + std::string(passage);
}

int32_t answer_budget(const ImproveStyle& style, int32_t passage_tokens, int32_t prompt_tokens) {
  int32_t wanted = kCustomBudget;
  if (style.kind != StyleKind::Custom) wanted = std::clamp(passage_tokens * 2, 64, 1472) + 64;
  int32_t room = std::max(0, (kContextTokens - 8) - prompt_tokens);
  return std::min(wanted, room);
}

std::string Utf8Stream::push(std::string_view bytes) {
  pending_.append(bytes);
  const std::string_view p = pending_;
  size_t i = 0;
  bool invalid = false;
  while (i < p.size()) {
    auto lead = static_cast<unsigned char>(p[i]);
    size_t len = sequence_length(lead);
    if (len == 0) {
      invalid = true;
      break;
    }
    size_t k = 1;
    while (k < len && i + k < p.size() && continuation_ok(lead, k, static_cast<unsigned char>(p[i + k]))) ++k;
    if (k == len) {
      i += len;
      continue;
    }
    if (i + k == p.size()) break;  // incomplete at the end: wait for more
    invalid = true;
    break;
  }
  std::string out;
  if (invalid) {
    out = utf8_lossy(pending_);
    pending_.clear();
  } else {
    out = pending_.substr(0, i);
    pending_.erase(0, i);
  }
  return out;
}

std::string clean_model_output(std::string_view answer, std::string_view passage) {
  std::string text = drop_lead_in(trim_unicode_space(answer));
  text = drop_code_fence(text, passage);
  text = drop_wrapping_quotes(std::move(text), passage);
  text = drop_trailing_notes(std::move(text), passage);
  return std::string(trim_unicode_space(text));
}

}  // namespace fw::ai
