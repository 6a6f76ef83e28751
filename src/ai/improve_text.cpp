/*
 * Prepares the text that goes to the model and tidies what comes back, without touching the model
 * itself. parse_style turns the caller's words into an ImproveStyle, from which system_prompt,
 * user_message and answer_budget derive the prompt and the token limit. Utf8Stream joins token
 * bytes while the answer arrives, and clean_model_output strips the wrapping from the finished
 * answer. The cleaning steps that could remove real content compare with the passage first, so a
 * fence, quotes or a note the user wrote are kept.
 */
#include "ai/improve_text.hpp"

#include <algorithm>
#include <array>

#include "app/text.hpp"
#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace fw::ai {

namespace {

// Counted in characters, not bytes; parse_style cuts a longer instruction instead of refusing it.
constexpr size_t kMaxInstructionChars = 300;
// Fixed, because the length of a custom answer does not follow from the length of the passage.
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
// The custom entry has no instruction because parse_style and style_instruction both take that
// text from the user.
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

// Compared with the start of a lowered line, so entries must be lower-case.
constexpr std::string_view kLeadIns[] = {"here is",   "here's",  "sure",      "certainly", "okay",    "ok,",
                                         "of course", "revised", "rewritten", "corrected", "improved"};
constexpr std::string_view kNotes[] = {"note:",  "(note",     "notes:",    "changes:",     "changes made",
                                       "i made", "i changed", "i've made", "explanation:", "here's what"};

// Drops a first line such as "Here is the text:" only if it opens with a known phrase, ends with a
// colon and is under 120 bytes. An answer of one line, or with nothing after the lead-in, comes
// back whole.
std::string drop_lead_in(std::string_view text) {
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return std::string(text);
  std::string_view line = text.substr(0, nl);
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::string lowered = ascii_lower(trim_unicode_white_space(line));
  bool lead_in =
      lowered.ends_with(':') && lowered.size() < kLeadInLimit &&
      std::any_of(std::begin(kLeadIns), std::end(kLeadIns), [&](std::string_view p) { return lowered.starts_with(p); });
  std::string_view rest = trim_unicode_white_space_start(text.substr(nl + 1));
  if (!lead_in || rest.empty()) return std::string(text);
  return std::string(rest);
}

std::string drop_code_fence(std::string_view text, std::string_view passage) {
  if (!text.starts_with("```") || trim_unicode_white_space_start(passage).starts_with("```")) return std::string(text);
  while (text.starts_with('`')) text.remove_prefix(1);
  // Removes what is left of the opening line, such as a language name: "```text\nHi\n```" ends up
  // as "Hi". Without a line break, only the backticks go.
  if (size_t nl = text.find('\n'); nl != std::string_view::npos) text.remove_prefix(nl + 1);
  text = trim_unicode_white_space_end(text);
  while (text.ends_with('`')) text.remove_suffix(1);
  return std::string(trim_unicode_white_space(text));
}

// Tries each pair once in the listed order, so different nested quotes can both come off: a
// double-quoted 'Hi' becomes Hi.
std::string drop_wrapping_quotes(std::string text, std::string_view passage) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kPairs = {{
      {"\"", "\""},
      {"\u201c", "\u201d"},
      {"'", "'"},
  }};
  std::string_view trimmed_passage = trim_unicode_white_space(passage);
  for (const auto& [open, close] : kPairs) {
    // A lone quote mark both starts and ends with itself; without this test the inner length would
    // wrap below zero.
    if (text.size() < 2 || text.size() < open.size() + close.size()) continue;
    if (!text.starts_with(open) || !text.ends_with(close)) continue;
    if (trimmed_passage.starts_with(open) && trimmed_passage.ends_with(close)) continue;
    std::string_view inner = std::string_view(text).substr(open.size(), text.size() - open.size() - close.size());
    // The inner view points into text, so a new string is built before text is replaced.
    text = std::string(trim_unicode_white_space(inner));
  }
  return text;
}

std::string drop_trailing_notes(std::string text, std::string_view passage) {
  std::string lowered_passage = ascii_lower(passage);
  // Looks at each blank line from the top; the first one followed by a note phrase ends the text
  // there, together with all that comes after it.
  for (size_t at = text.find("\n\n"); at != std::string::npos; at = text.find("\n\n", at + 2)) {
    std::string rest = ascii_lower(trim_unicode_white_space_start(std::string_view(text).substr(at)));
    for (std::string_view phrase : kNotes) {
      if (!rest.starts_with(phrase)) continue;
      // The passage uses this phrase itself, so the paragraph may be content. Only the phrase loop
      // ends; the next blank line is still tried.
      if (lowered_passage.find(phrase) != std::string::npos) break;
      text.resize(at);
      return text;
    }
  }
  return text;
}

}  // namespace

Result<ImproveStyle> parse_style(std::string_view style, const std::optional<std::string>& instruction) {
  for (const auto& named : kStyles) {
    if (named.name != style) continue;
    // Any instruction passed along with a preset style is ignored.
    if (named.kind != StyleKind::Custom) return ImproveStyle{named.kind, {}};
    std::string_view text = instruction ? trim_unicode_white_space(*instruction) : std::string_view();
    if (text.empty()) return fail("Say what to do with the paragraph");
    return ImproveStyle{StyleKind::Custom, std::string(first_utf8_chars(text, kMaxInstructionChars))};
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
  // With a blank passage the instruction stands alone, so a custom request can write something
  // from nothing.
  if (trim_unicode_white_space(passage).empty()) return instruction;
  return instruction + "\n\nText:\n" + std::string(passage);
}

int32_t answer_budget(const ImproveStyle& style, int32_t passage_tokens, int32_t prompt_tokens) {
  int32_t wanted = kCustomBudget;
  // Room for twice the passage plus 64, within bounds: 10 tokens give 128, 100 give 264, and 736
  // or more give 1536.
  if (style.kind != StyleKind::Custom) wanted = std::clamp(passage_tokens * 2, 64, 1472) + 64;
  // Keeps 8 context places free and gives 0, not a negative budget, when the prompt has used up
  // the rest.
  int32_t room = std::max(0, (kContextTokens - 8) - prompt_tokens);
  return std::min(wanted, room);
}

// A token can end in the middle of a character, so pending_ carries over between calls. Use one
// stream per answer and expect empty results.
std::string Utf8Stream::push(std::string_view bytes) { return take_whole_utf8(pending_, bytes); }

std::string clean_model_output(std::string_view answer, std::string_view passage) {
  // The lead-in goes first because the fence check looks only at the very start: "Here is the
  // text:\n```\nHi\n```" needs both steps, in this order, to give "Hi".
  std::string text = drop_lead_in(trim_unicode_white_space(answer));
  text = drop_code_fence(text, passage);
  text = drop_wrapping_quotes(std::move(text), passage);
  text = drop_trailing_notes(std::move(text), passage);
  return std::string(trim_unicode_white_space(text));
}

}  // namespace fw::ai
