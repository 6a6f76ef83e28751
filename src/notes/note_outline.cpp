/*
 * Derives listing data from text in line-by-line passes, with no state kept between calls.
 * note_outline takes title and preview in one pass and, for text kinds, tags in a second.
 * request_outline feeds lines into the current Block and turns that Block into a request at the
 * next "###" line or at the end of the text; a separate pass then picks its title and preview.
 * Both fall back to the stem when no title was found.
 */
#include "notes/note_outline.hpp"

#include "base/ascii.hpp"
#include "notes/text.hpp"

namespace fw::notes {

namespace {

// substr stops at the end of s, so an s shorter than p compares unequal instead of being read past
// its end.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The comparison is exact: ext must come in lower case and without its dot.
bool is_text_kind(std::string_view ext) { return ext == "md" || ext == "markdown" || ext == "txt"; }

void take_title_and_preview(std::string_view text, bool text_kind, NoteOutline& out) {
  bool fence = false, has_title = false;
  size_t preview_chars = 0;
  for_each_line(text, [&](std::string_view raw, uint64_t) {
    std::string_view t = trim_unicode_white_space(raw);
    if (starts_with(t, "```")) {
      fence = !fence;
      return true;
    }
    if (t.empty()) return true;
    // Tested before the length check, so a heading on the first non-empty line after the preview
    // has filled still becomes the title. Once a title is set, further "# " lines go to the
    // preview.
    if (!has_title && text_kind && starts_with(t, "# ")) {
      out.title = std::string(trim_unicode_white_space(trim_start_any(t, "#")));
      has_title = true;
      return true;
    }
    // Checked before a line is added, so the last one may overshoot: 150 characters, a space and a
    // line of 30 make 181, which the final take_chars cuts to 160.
    if (preview_chars >= kPreviewChars) return false;
    if (!out.preview.empty()) {
      out.preview.push_back(' ');
      ++preview_chars;
    }
    // Outside a fence "## Plan" adds "Plan"; fenced lines keep these characters, which may be part
    // of the code.
    if (!fence) t = trim_start_any(t, " #*->");
    out.preview.append(t);
    preview_chars += text::char_count(t);
    return true;
  });
  out.preview = std::string(text::take_chars(out.preview, kPreviewChars));
}

bool is_tag_char(char32_t c) {
  return c == '-' || c == '/' || c == '_' || text::is_alphabetic(c) || text::is_numeric(c);
}

void take_tags(std::string_view text, std::vector<std::string>& tags) {
  std::vector<std::string> lowered;
  bool fence = false;
  for_each_line(text, [&](std::string_view line, uint64_t) {
    std::string_view lead = trim_unicode_white_space_start(line);
    if (starts_with(lead, "```") || starts_with(lead, "~~~")) {
      fence = !fence;
      return true;
    }
    if (fence) return true;
    bool code = false;
    char32_t prev = 0;
    bool at_start = true;
    size_t pos = 0;
    while (pos < line.size()) {
      char32_t c = text::next_char(line, pos);
      if (c == '`') {
        code = !code;
      } else if (!code && c == '#' && (at_start || text::is_space(prev) || prev == '(')) {
        size_t run_start = pos, run_end = pos;
        char32_t last = c;
        while (run_end < line.size()) {
          // Decoding moves a trial position, so the character that ends the run stays unread and
          // the outer loop still sees it, for instance a backtick that toggles `code`.
          size_t at = run_end;
          char32_t d = text::next_char(line, at);
          if (!is_tag_char(d)) break;
          last = d;
          run_end = at;
        }
        std::string_view tag = line.substr(run_start, run_end - run_start);
        // Trimming comes before the digit test: "#12-" becomes "12" and is dropped, while
        // "#2024-plan" stays.
        tag = trim_end_any(trim_start_any(tag, "/-"), "/-");
        bool digits_only = !tag.empty() && tag.find_first_not_of("0123456789") == std::string_view::npos;
        if (!tag.empty() && !digits_only && tag.find("//") == std::string_view::npos) {
          std::string low = text::lower(tag);
          bool seen = false;
          for (const auto& l : lowered)
            if (l == low) seen = true;
          // Tags are compared in lower case but kept as first written: "#Work #work" gives just
          // "Work".
          if (!seen) {
            lowered.push_back(std::move(low));
            tags.emplace_back(tag);
          }
        }
        pos = run_end;
        // `prev` becomes the run's last character, or "#" if the run was empty, so neither the
        // second "#" of "##x" nor the one before b in "#a#b" opens a tag.
        prev = last;
        at_start = false;
        continue;
      }
      prev = c;
      at_start = false;
    }
    return true;
  });
}

}  // namespace

NoteOutline note_outline(std::string_view text, std::string_view ext, std::string_view stem) {
  NoteOutline out;
  bool text_kind = is_text_kind(ext);
  take_title_and_preview(text, text_kind, out);
  if (out.title.empty()) out.title = std::string(stem);
  if (text_kind) take_tags(text, out.tags);
  return out;
}

namespace {

// The name after "@name" in a comment, with leading "=" removed.
std::string_view at_name_value(std::string_view rest) {
  return trim_unicode_white_space(trim_start_any(trim_unicode_white_space(rest), "="));
}

bool ascii_letters_only(std::string_view s) {
  for (char ch : s)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))) return false;
  return true;
}

// Scan state of one request block. `first` marks the text before any "###" line, and `line` is the
// number of the separator, not of the request line.
struct Block {
  std::string name;
  uint64_t line = 1;
  bool first = true;
  bool script = false;
  bool found = false;
  std::string at_name;
  std::string method, url;
};

// Feeds one line of a block; the first request line found ends the block's
// scan.
void feed_block_line(Block& b, std::string_view raw) {
  // Headers, body and even an "@name" comment after the request line are ignored.
  if (b.found) return;
  std::string_view t = trim_unicode_white_space(raw);
  if (b.script) {
    if (raw.find("%}") != std::string_view::npos) b.script = false;
    return;
  }
  if (t.empty() || t[0] == '@') return;
  if (t[0] == '<') {
    std::string_view after = trim_unicode_white_space_start(t.substr(1));
    if (starts_with(after, "{%")) {
      // A script closed on its own line skips just that line; otherwise lines are skipped through
      // the one holding "%}".
      b.script = after.substr(2).find("%}") == std::string_view::npos;
      return;
    }
    if (!after.empty() && after[0] != '>') return;
  }
  if (t[0] == '#' || starts_with(t, "//")) {
    std::string_view c = trim_unicode_white_space(trim_start_any(trim_start_any(t, "#"), "/"));
    if (starts_with(c, "@name")) {
      std::string_view name = at_name_value(c.substr(5));
      if (!name.empty()) b.at_name = std::string(name);
    }
    return;
  }
  size_t word_end = 0;
  while (word_end < t.size()) {
    size_t at = word_end;
    if (text::is_space(text::next_char(t, at))) break;
    word_end = at;
  }
  std::string_view word = t.substr(0, word_end);
  std::string_view rest = trim_unicode_white_space(t.substr(word_end));
  // A lone word, or a first word with other than ASCII letters, makes the whole line the URL of a
  // GET: "/items" gives GET "/items".
  if (starts_with(t, "http://") || starts_with(t, "https://") || starts_with(t, "{{") || rest.empty() ||
      !ascii_letters_only(word)) {
    b.method = "GET";
    b.url = std::string(t);
  } else {
    b.method = std::string(word);
    for (char& ch : b.method)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    size_t version = rest.rfind(" HTTP/");
    if (version != std::string_view::npos) rest = rest.substr(0, version);
    b.url = std::string(trim_unicode_white_space(rest));
  }
  b.found = true;
}

void finish_block(Block& b, std::vector<HttpFileRequest>& out) {
  if (!b.found) {
    // Without a request line, a block is listed, as a GET with an empty URL, only if its "###"
    // line carries a name.
    if (b.first || b.name.empty()) return;
    b.method = "GET";
    b.url.clear();
  }
  HttpFileRequest r;
  if (!b.at_name.empty())
    r.name = b.at_name;
  else if (!b.name.empty())
    r.name = b.name;
  else
    r.name = "Request " + std::to_string(out.size() + 1);
  r.method = std::move(b.method);
  r.url = std::string(text::take_chars(b.url, kPreviewChars));
  r.line = b.line;
  out.push_back(std::move(r));
}

}  // namespace

RequestOutline request_outline(std::string_view text, std::string_view stem) {
  RequestOutline out;
  Block block;
  for_each_line(text, [&](std::string_view line, uint64_t number) {
    // Tested on the untrimmed line and before any script state, so a "###" at the line start ends
    // a block even inside an open script.
    if (starts_with(line, "###")) {
      finish_block(block, out.requests);
      block = Block{};
      block.first = false;
      block.name = std::string(trim_unicode_white_space(line.substr(3)));
      block.line = number;
    } else {
      feed_block_line(block, line);
    }
    return true;
  });
  // The last block has no separator after it to finish it.
  finish_block(block, out.requests);

  bool title_taken = false;
  for_each_line(text, [&](std::string_view raw, uint64_t) {
    std::string_view t = trim_unicode_white_space(raw);
    std::string_view rest;
    bool named = false;
    if (starts_with(t, "# @name")) {
      rest = t.substr(7);
      named = true;
    } else if (starts_with(t, "// @name")) {
      rest = t.substr(8);
      named = true;
    }
    if (named) {
      // The first name comment wins even when its value is empty, which leaves the title to the
      // stem.
      if (!title_taken) out.title = std::string(at_name_value(rest));
      title_taken = true;
      return true;
    }
    if (t.empty() || t[0] == '#' || t[0] == '@' || starts_with(t, "//")) return true;
    out.preview = std::string(text::take_chars(t, kPreviewChars));
    return false;
  });
  if (out.title.empty()) out.title = std::string(stem);
  return out;
}

}  // namespace fw::notes
