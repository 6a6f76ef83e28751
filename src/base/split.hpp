#pragma once
// Cutting text into lines and pieces (views into the text), and replacing
// pieces of it.
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// The lines of a text: the pieces between line feeds, each without a
// carriage return at its end. What follows the last line feed is the last
// line, so a text that ends with a line feed ends with an empty line.
std::vector<std::string_view> text_lines(std::string_view text);

// The pieces between the separator bytes, empty ones left out.
std::vector<std::string_view> split_nonempty(std::string_view text, char separator);

// Replaces every occurrence of `from` (none when it is empty) by `to`, left
// to right; what `to` brings in is not searched again.
void replace_all(std::string& text, std::string_view from, std::string_view to);

}  // namespace fw
