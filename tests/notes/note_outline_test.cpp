// Titles, previews and tags of notes, and the outline of HTTP request files.
#include "notes/note_outline.hpp"

#include <gtest/gtest.h>

#include "notes/text.hpp"

namespace fw::notes {
namespace {

// Feeds short texts to the outline functions and compares what they extract, without touching the
// disk. note_outline gets the text, the extension and a stem that serves as title when no heading
// is found; request_outline gets the text and the stem, and returns a title, a preview and the
// requests of the file. The last test covers the text helpers for decoding, lowering and trimming.
// Most tests are tables, where one row stands for one rule.
TEST(NoteOutline, TitleAndPreviewTable) {
  struct Case {
    const char* what;
    std::string text;
    std::string ext;
    std::string title;
    std::string preview;
  };
  const std::string long_line(200, 'x');
  // The title line is left out of the preview, but later headings stay in it without their
  // markers. A first line of 200 characters already fills the preview, yet a heading on line two
  // still becomes the title; with one more line between, it comes too late. The double space
  // before "body" comes from the bare "# " line, which is joined as an empty piece.
  const Case cases[] = {
      {"heading inside a fence still gives the title", "```\n# inside\n```\n# Real\nbody", "md", "inside", "Real body"},
      {"markers go, trailing asterisks stay", "- item\n> quoted\n**bold**", "md", "x", "item quoted bold**"},
      {"heading after the preview is full", long_line + "\nsecond\n# Title", "md", "x", std::string(160, 'x')},
      {"heading as second line", long_line + "\n# Title", "md", "Title", std::string(160, 'x')},
      {"no title from other heading forms", "## Section\n#hashtag-only\n# \nbody", "md", "x",
       "Section hashtag-only  body"},
      {"fence keeps markers, fence lines left out", "```\n  - kept\n```\n- gone", "md", "x", "- kept gone"},
      {"json: stem as title, still a preview", "# Not a title\n{}", "json", "x", "Not a title {}"},
      {"empty note", "", "md", "x", ""},
      {"leading hashes of the title removed", "### \n# ## Deep  \n", "md", "## Deep", ""},
      {"crlf lines", "# T\r\nline one\r\nline two", "txt", "T", "line one line two"},
  };
  for (const Case& c : cases) {
    NoteOutline o = note_outline(c.text, c.ext, "x");
    EXPECT_EQ(o.title, c.title) << c.what;
    EXPECT_EQ(o.preview, c.preview) << c.what;
  }
}

TEST(NoteOutline, PreviewCutsByCharactersNotBytes) {
  std::string line;
  for (int i = 0; i < 200; ++i) line += "\xC3\xA9";  // é
  NoteOutline o = note_outline(line, "md", "x");
  // Each é takes two bytes, so 160 characters are 320 bytes; a cut at 160 bytes would leave only
  // 80.
  EXPECT_EQ(text::char_count(o.preview), 160u);
  EXPECT_TRUE(text::is_valid_utf8(o.preview));
}

TEST(NoteOutline, TagsTable) {
  struct Case {
    std::string text;
    std::vector<std::string> tags;
  };
  // A # right after a letter, a slash or a backtick starts no tag, and digits alone make none.
  // Hyphens and slashes are trimmed from the ends, so "#/x-" gives x and "#-/" gives nothing,
  // while a doubled slash inside voids the tag. Repeats are dropped without regard to case, also
  // beyond ASCII, and the first spelling is kept.
  const Case cases[] = {
      {"#a#b", {"a"}},
      {"(#idea)", {"idea"}},
      {"#2024 and issue #12", {}},
      {"## Plan", {}},
      {"#road-map/", {"road-map"}},
      {"#Work and #work and `#code` and url/#frag", {"Work"}},
      {"~~~\n#fenced\n~~~\n#after", {"after"}},
      {"```js\n#fenced\n```\n#after", {"after"}},
      {"x #a//b #c_d #d/e", {"c_d", "d/e"}},
      {"#café #Café #数据", {"café", "数据"}},
      {"tab\t#t1 nbsp\xC2\xA0#t2", {"t1", "t2"}},
      {"#-/ #/x-", {"x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(note_outline(c.text, "md", "s").tags, c.tags) << c.text;
  EXPECT_TRUE(note_outline("#tag", "json", "s").tags.empty());
  EXPECT_EQ(note_outline("#tag", "markdown", "s").tags, std::vector<std::string>{"tag"});
}

TEST(RequestOutline, BlocksNamesAndLines) {
  std::string file = "GET {{base}}/a HTTP/1.1\n###\n### Login\n# @name auth\nPOST {{base}}/login\n";
  RequestOutline o = request_outline(file, "api");
  ASSERT_EQ(o.requests.size(), 2u);
  EXPECT_EQ(o.requests[0].name, "Request 1");
  EXPECT_EQ(o.requests[0].method, "GET");
  EXPECT_EQ(o.requests[0].url, "{{base}}/a");
  EXPECT_EQ(o.requests[0].line, 1u);
  EXPECT_EQ(o.requests[1].name, "auth");
  EXPECT_EQ(o.requests[1].method, "POST");
  EXPECT_EQ(o.requests[1].url, "{{base}}/login");
  EXPECT_EQ(o.requests[1].line, 3u);
  EXPECT_EQ(o.title, "api");
  EXPECT_EQ(o.preview, "GET {{base}}/a HTTP/1.1");
}

TEST(RequestOutline, RequestLineTable) {
  struct Case {
    std::string line;
    std::string method;
    std::string url;
  };
  // The HTTP version is dropped only when a known method leads the line. Without one the whole
  // line is the URL of a GET, spaces included, as with "M-SEARCH /x".
  const Case cases[] = {
      {"/ping", "GET", "/ping"},
      {"get /a", "GET", "/a"},
      {"{{base}}/x", "GET", "{{base}}/x"},
      {"{{base}}/x HTTP/1.1", "GET", "{{base}}/x HTTP/1.1"},
      {"GET {{base}}/x HTTP/1.1", "GET", "{{base}}/x"},
      {"https://example.test/a b", "GET", "https://example.test/a b"},
      {"M-SEARCH /x", "GET", "M-SEARCH /x"},
      {"delete  /items/1  ", "DELETE", "/items/1"},
  };
  for (const Case& c : cases) {
    RequestOutline o = request_outline(c.line, "f");
    ASSERT_EQ(o.requests.size(), 1u) << c.line;
    EXPECT_EQ(o.requests[0].method, c.method) << c.line;
    EXPECT_EQ(o.requests[0].url, c.url) << c.line;
  }
}

TEST(RequestOutline, SkippedLinesAndNamedEmptyBlocks) {
  std::string file =
      "@host = example.test\n"
      "< ./input.json\n"
      "< {%\n"
      "  client.log('x')\n"
      "%}\n"
      "// @name first\n"
      "# @name = second\n"
      "PUT /a\n"
      "### Ping\n"
      "# just a comment\n"
      "#### Heading\n"
      "< {% inline %}\n"
      "GET /h\n";
  RequestOutline o = request_outline(file, "f");
  // Ping has no request line but is kept because it has a name, with an empty URL. In the first
  // block the later @name wins, and in "#### Heading" only three hashes are the separator, so the
  // fourth stays in the name.
  ASSERT_EQ(o.requests.size(), 3u);
  EXPECT_EQ(o.requests[0].name, "second");
  EXPECT_EQ(o.requests[0].method, "PUT");
  EXPECT_EQ(o.requests[1].name, "Ping");
  EXPECT_EQ(o.requests[1].url, "");
  EXPECT_EQ(o.requests[1].line, 9u);
  EXPECT_EQ(o.requests[2].name, "# Heading");
  EXPECT_EQ(o.requests[2].url, "/h");
  EXPECT_EQ(o.requests[2].line, 11u);
  // The title pass ends at the first line that is no comment or variable.
  EXPECT_EQ(o.title, "f");
  EXPECT_EQ(o.preview, "< ./input.json");
}

TEST(RequestOutline, CommentsOnlyAndLongUrls) {
  RequestOutline o = request_outline("// one\n// two\n", "stem");
  EXPECT_TRUE(o.requests.empty());
  EXPECT_EQ(o.title, "stem");
  EXPECT_EQ(o.preview, "");
  RequestOutline named = request_outline("# comment\n// @name = Fancy\n# @name Later\nGET /x", "stem");
  // The title takes the first @name, unlike the name of a request, where the last one counts.
  EXPECT_EQ(named.title, "Fancy");
  EXPECT_EQ(named.preview, "GET /x");
  EXPECT_EQ(request_outline("# @name\nGET /x", "stem").title, "stem") << "an empty name counts as taken";
  std::string url(300, 'u');
  RequestOutline l = request_outline("GET /" + url, "f");
  ASSERT_EQ(l.requests.size(), 1u);
  // The URL has 301 characters with its slash and is cut to 160.
  EXPECT_EQ(l.requests[0].url.size(), 160u);
}

TEST(NotesText, LossyDecodingReplacesMaximalInvalidParts) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  // A sequence cut short after a valid start counts as one bad part, so E2 82 gives one
  // replacement. C0 can never start a character, and A0 may not follow ED, so there each byte is
  // replaced by itself.
  const Case cases[] = {
      {"ok", "ok"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE2\x82", r},  // cut at the end: one replacement
      {"\xE2\x82"
       "A",
       r + "A"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xED\xA0\x80", r + r + r},  // surrogate: each byte
      {"\xC0\xAF", r + r},
  };
  for (const Case& c : cases) EXPECT_EQ(text::lossy(c.in), c.out);
  EXPECT_EQ(text::lower("ÀB\xCE\xA3"), "àb\xCF\x82");  // final sigma
  // Trims the ideographic space and the no-break space as well as the plain ones between them and
  // the x.
  EXPECT_EQ(trim_unicode_white_space("\xE3\x80\x80 x \xC2\xA0"), "x");
}

}  // namespace
}  // namespace fw::notes
