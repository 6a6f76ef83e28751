// Printing a note, without a window: the PDF's default name, the saved
// path's extension, the print window's start-up script, and the commands'
// answers where no print window called them.
#include "notes/printing.hpp"

#include <gtest/gtest.h>

#include "notes_test_util.hpp"

namespace fw::notes::printing {
namespace {

using fw::test::invoke;

// Characters unfit for a file name, control characters among them, each become one '-', so
// "tab\there\nline" gives "tab-here-line". Spaces and dots at both ends are cut, including wide
// and no-break spaces, while inner ones stay. A title with nothing left, such as " . . ", falls
// back to "Note".
TEST(Printing, PdfFileName) {
  const std::pair<std::string, std::string> cases[] = {
      {"Q3: plan / notes?", "Q3- plan - notes-"},
      {"A/B: plan", "A-B- plan"},
      {"", "Note"},
      {"...", "Note"},
      {" . . ", "Note"},
      {". hidden .", "hidden"},
      {"tab\there\nline", "tab-here-line"},
      {"\u0085next\u007f", "-next-"},
      {"a\"b*c<d>e\\f|g", "a-b-c-d-e-f-g"},
      {"\u00a0 Caf\u00e9 \U0001F600 \u2003", "Caf\u00e9 \U0001F600"},
      {"  ..report.. ", "report"},
  };
  for (const auto& [title, name] : cases) EXPECT_EQ(pdf_file_name(title), name) << title;
}

// An ending of .pdf in either letter case is kept as chosen. Another extension is not replaced but
// followed by .pdf, and a dot in a folder's name does not count.
TEST(Printing, SavedPathGetsThePdfExtension) {
  const std::pair<std::string, std::string> cases[] = {
      {"/tmp/summary", "/tmp/summary.pdf"},
      {"/tmp/summary.PDF", "/tmp/summary.PDF"},
      {"/tmp/summary.pdf", "/tmp/summary.pdf"},
      {"/tmp/summary.txt", "/tmp/summary.txt.pdf"},
      {"/tmp/my.notes/summary", "/tmp/my.notes/summary.pdf"},
  };
  for (const auto& [chosen, saved] : cases) EXPECT_EQ(with_pdf_extension(chosen), saved) << chosen;
}

TEST(Printing, InitScriptCarriesTheNoteWhole) {
  // The text holds what could break a script: a closing script tag, the line separator U+2028,
  // quotes and a backslash.
  const std::string html = "<p>a</p><script>alert(1)</script>\u2028\"quote\" \\ end";
  const std::string script = print_init_script("Weekly <notes>", html);
  ASSERT_TRUE(script.starts_with("window.__FENNOWICK_PRINT__ = {"));
  ASSERT_TRUE(script.ends_with("};"));
  // With no '<' left in the script, the note's own "</script>" cannot end an element that the
  // script is placed in.
  EXPECT_EQ(script.find('<'), std::string::npos) << script;
  // Read back as JSON (which decodes \u003c), the object holds both texts.
  std::string json = script.substr(std::string("window.__FENNOWICK_PRINT__ = ").size());
  // Drops the closing ';' so that only the object is left to parse.
  json.pop_back();
  auto data = Json::parse(json);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(data, (Json{{"title", "Weekly <notes>"}, {"html", html}}));
}

TEST(Printing, CommandsWithoutAPrintWindow) {
  App& app = fw::test::headless_app();
  auto opened = invoke(app, "notes_print", R"({"title":"T","html":"<p>x</p>"})");
  EXPECT_EQ(opened.value, "Cannot open the print window: this run has no window.");
  auto save = invoke(app, "notes_print_save", R"({"title":"T"})");
  EXPECT_EQ(save.value, "Only a print window can save a PDF.");
  auto close = invoke(app, "notes_print_close");
  EXPECT_EQ(close.value, "Only a print window can close itself this way.");
  // A missing argument is reported even though there is no window either, so the arguments are
  // checked first.
  auto missing = invoke(app, "notes_print", R"({"title":"T"})");
  EXPECT_EQ(missing.value, "command notes_print missing required key html");
}

}  // namespace
}  // namespace fw::notes::printing
