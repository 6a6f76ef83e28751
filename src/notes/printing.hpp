#pragma once
// Printing a note to PDF through a print window of its own: the commands,
// the default file name of the PDF and the name of the saved file.
#include <span>
#include <string>
#include <string_view>

#include "app/command.hpp"

namespace fw::notes::printing {

// The stem offered for the PDF: each of " * / : < > ? \ | and each control
// character becomes "-", then white space, dots and white space again are
// trimmed from both ends; "Note" when nothing is left.
std::string pdf_file_name(std::string_view title);

// The chosen path as saved: kept when its extension is pdf in any letter
// case, else with ".pdf" appended.
std::string with_pdf_extension(const std::string& path);

// The start-up script of a print window: sets window.__FENNOWICK_PRINT__ to
// {title, html}, every "<" written as \u003c.
std::string print_init_script(const std::string& title, const std::string& html);

// Windows whose label begins with this are print windows, and may call only
// notes_print_save and notes_print_close.
inline constexpr std::string_view kPrintLabelPrefix = "print-";

std::span<const CommandSpec> commands();

}  // namespace fw::notes::printing
