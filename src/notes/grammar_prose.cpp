// The prose of a text: all of a plain text, or what a Markdown document says
// in words, found with md4c. Text that md4c hands over as a pointer outside
// the document (line breaks, entities it decoded) is never prose.
#include <md4c.h>

#include <limits>

#include "notes/grammar_rules.hpp"
#include "notes/text.hpp"

namespace fw::notes::grammar {

namespace {

struct Walk {
  std::string_view text;
  std::vector<ProseRun> runs;
  size_t block = 0;
  int code_blocks = 0;    // inside a code or HTML block
  int skipped_spans = 0;  // inside code, links, images, display math or wiki links
  int inline_math = 0;    // inside $…$, whose words are still prose
  int headings = 0;
};

bool skips_span(MD_SPANTYPE type) {
  switch (type) {
    case MD_SPAN_A:
    case MD_SPAN_IMG:
    case MD_SPAN_CODE:
    case MD_SPAN_LATEXMATH_DISPLAY:
    case MD_SPAN_WIKILINK:
      return true;
    default:
      return false;
  }
}

int enter_block(MD_BLOCKTYPE type, void*, void* data) {
  auto& walk = *static_cast<Walk*>(data);
  ++walk.block;
  if (type == MD_BLOCK_CODE || type == MD_BLOCK_HTML) ++walk.code_blocks;
  if (type == MD_BLOCK_H) ++walk.headings;
  return 0;
}

int leave_block(MD_BLOCKTYPE type, void*, void* data) {
  auto& walk = *static_cast<Walk*>(data);
  ++walk.block;
  if (type == MD_BLOCK_CODE || type == MD_BLOCK_HTML) --walk.code_blocks;
  if (type == MD_BLOCK_H) --walk.headings;
  return 0;
}

int enter_span(MD_SPANTYPE type, void*, void* data) {
  auto& walk = *static_cast<Walk*>(data);
  if (skips_span(type)) ++walk.skipped_spans;
  if (type == MD_SPAN_LATEXMATH) ++walk.inline_math;
  return 0;
}

int leave_span(MD_SPANTYPE type, void*, void* data) {
  auto& walk = *static_cast<Walk*>(data);
  if (skips_span(type)) --walk.skipped_spans;
  if (type == MD_SPAN_LATEXMATH) --walk.inline_math;
  return 0;
}

bool only_space(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    if (!text::is_space(text::next_char(s, pos))) return false;
  }
  return true;
}

int on_text(MD_TEXTTYPE type, const MD_CHAR* chars, MD_SIZE size, void* data) {
  auto& walk = *static_cast<Walk*>(data);
  // Single dollars are as often prices as math, so only $$…$$ is skipped.
  const bool prose = type == MD_TEXT_NORMAL || (type == MD_TEXT_LATEXMATH && walk.inline_math > 0);
  if (!prose || walk.code_blocks > 0 || walk.skipped_spans > 0 || size == 0) return 0;
  const char* base = walk.text.data();
  if (chars < base || chars + size > base + walk.text.size()) return 0;
  ProseRun run{static_cast<size_t>(chars - base), static_cast<size_t>(chars - base) + size, walk.block,
               walk.headings > 0};
  if (!walk.runs.empty()) {
    ProseRun& last = walk.runs.back();
    if (last.block == run.block && last.end <= run.begin &&
        only_space(walk.text.substr(last.end, run.begin - last.end))) {
      last.end = run.end;
      return 0;
    }
  }
  walk.runs.push_back(run);
  return 0;
}

}  // namespace

std::vector<ProseRun> prose_runs(std::string_view text, bool markdown) {
  // md4c counts in 32 bits; a text beyond that is read as plain text.
  if (!markdown || text.size() > std::numeric_limits<MD_SIZE>::max()) {
    if (text.empty()) return {};
    return {ProseRun{0, text.size(), 0, false}};
  }
  Walk walk;
  walk.text = text;
  MD_PARSER parser{};
  parser.abi_version = 0;
  parser.flags = MD_DIALECT_GITHUB | MD_FLAG_LATEXMATHSPANS;
  parser.enter_block = enter_block;
  parser.leave_block = leave_block;
  parser.enter_span = enter_span;
  parser.leave_span = leave_span;
  parser.text = on_text;
  md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, &walk);
  return std::move(walk.runs);
}

}  // namespace fw::notes::grammar
