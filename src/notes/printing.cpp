// The print commands: notes_print opens a print window on print.html with
// the note; notes_print_save, called by that window, asks where to save and
// has the window print itself into a PDF; notes_print_close closes it.
#include "notes/printing.hpp"

#include <atomic>
#include <filesystem>

#include "app/json_reader.hpp"
#include "app/window_ops.hpp"
#include "base/ascii.hpp"
#include "notes/text.hpp"

namespace fw::notes::printing {

namespace {

// Carries a note from a command call into a window of its own and from there into a PDF.
// notes_print embeds title and HTML in the window's start-up script; the save and close commands
// then act on whichever window calls them. The label prefix ties the three together, since
// notes_print builds labels with it and the other two refuse callers without it. This counter is
// the only state kept between calls.
std::atomic<uint32_t> g_print_window_counter{0};

bool unsafe_in_name(char32_t c) {
  switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
      return true;
    default:
      // Covers the control characters below the space, DEL and the range 0x80 to 0x9F. Spaces and
      // letters outside ASCII pass.
      return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

// Returns a view into the argument, whose text must outlive it. Inner dots stay: "..a.b." gives
// "a.b".
std::string_view trim_dots(std::string_view s) {
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

bool is_print_window(const std::string& label) { return label.starts_with(kPrintLabelPrefix); }

Result<Json> notes_print(Call& call) {
  auto title = call.arg<std::string>("title");
  auto html = call.arg<std::string>("html");
  // The atomic step gives concurrent calls different numbers. It comes before the host check, so a
  // failed call uses up a number, which leaves a harmless gap in the labels.
  const uint32_t n = g_print_window_counter.fetch_add(1);
  WindowOps* host = window_ops(call.app());
  if (!host) return fail("Cannot open the print window: this run has no window.");
  WindowSpec spec;
  spec.label = std::string(kPrintLabelPrefix) + std::to_string(n);
  spec.page = "print.html";
  spec.title = title + " - Save PDF";
  spec.width = 860;
  spec.height = 1000;
  spec.init_script = print_init_script(title, html);
  if (auto opened = host->open_window(spec); !opened) return fail("Cannot open the print window: " + opened.message());
  return Json(nullptr);
}

Result<Json> notes_print_save(Call& call) {
  const std::string label = call.window_label();
  auto title = call.arg<std::string>("title");
  // The label comes from the call, not from an argument, so a window can only print itself.
  if (!is_print_window(label)) return fail("Only a print window can save a PDF.");
  WindowOps* host = window_ops(call.app());
  if (!host) return fail("The print window is gone.");
  SaveDialogSpec dialog{"Save PDF", pdf_file_name(title) + ".pdf", "PDF", {"pdf"}};
  auto chosen = host->ask_save_path(label, dialog);
  if (!chosen) return chosen.take_error();
  // Two levels: an error of the dialog was returned above, while no chosen path is a normal
  // outcome answered as null.
  if (!*chosen) return Json(nullptr);
  const std::string path = with_pdf_extension(**chosen);
  FW_TRY_STATUS(host->print_to_pdf(label, path));
  // The PDF is written to the path's exact bytes; only the answer is made valid UTF-8, which a
  // JSON string requires.
  return Json(text::lossy(path));
}

Result<Json> notes_print_close(Call& call) {
  const std::string label = call.window_label();
  if (!is_print_window(label)) return fail("Only a print window can close itself this way.");
  WindowOps* host = window_ops(call.app());
  if (!host) return fail("This run has no such window.");
  FW_TRY_STATUS(host->close_window(label));
  return Json(nullptr);
}

constexpr CommandSpec kCommands[] = {
    {"notes_print", CommandKind::Async, notes_print},
    {"notes_print_save", CommandKind::Async, notes_print_save},
    {"notes_print_close", CommandKind::Async, notes_print_close},
};

}  // namespace

std::string pdf_file_name(std::string_view title) {
  std::string replaced;
  // Replaces invalid bytes first so that the loop decodes valid UTF-8, and owns the text that the
  // view below refers to.
  const std::string owned = text::lossy(title);
  std::string_view rest = owned;
  size_t pos = 0;
  while (pos < rest.size()) {
    char32_t c = text::next_char(rest, pos);
    if (unsafe_in_name(c)) {
      replaced.push_back('-');
    } else {
      text::append_utf8(replaced, c);
    }
  }
  // The second white space pass removes what the dots had covered: " . Plan . " becomes ". Plan
  // .", then " Plan ", then "Plan".
  std::string_view name = trim_unicode_white_space(trim_dots(trim_unicode_white_space(replaced)));
  // The fallback needs an empty name; a title of "//" gives "--" instead.
  return name.empty() ? "Note" : std::string(name);
}

std::string with_pdf_extension(const std::string& path) {
  // Only the part from the last dot counts, so "v1.2" becomes "v1.2.pdf" and "a.PDF" stays as it
  // is.
  std::string ext = std::filesystem::path(path).extension().string();
  ascii_lower_in_place(ext);
  return ext == ".pdf" ? path : path + ".pdf";
}

std::string print_init_script(const std::string& title, const std::string& html) {
  std::string data = json::safe_dump(Json{{"title", title}, {"html", html}});
  std::string escaped;
  escaped.reserve(data.size());
  for (char c : data) {
    // In JSON this character occurs only inside strings, where the escape means the same, so the
    // page reads the original HTML. A closing script tag in the note therefore cannot end a script
    // element around this text.
    if (c == '<') {
      escaped.append("\\u003c");
    } else {
      escaped.push_back(c);
    }
  }
  return "window.__FENNOWICK_PRINT__ = " + escaped + ";";
}

std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace fw::notes::printing
