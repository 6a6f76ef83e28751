#pragma once
// CSV fields as the exports write them: a text holding a comma, a double
// quote, a carriage return or a line feed goes in double quotes with each
// inner double quote doubled; any other text goes as it is. Exports differ
// only in how they write an empty text, so the caller says.
#include <cstdint>
#include <string>
#include <string_view>

namespace fw::viewer {

// Whether `text` holds a comma, a double quote, a carriage return or a
// line feed; long texts are looked through 64 bytes at a time.
bool csv_needs_quotes(std::string_view text);

enum class EmptyCsvField : uint8_t {
  Bare,    // nothing between the separators
  Quoted,  // "" (where a bare empty field stands for a null)
};

// Appends `text` to `out` as one CSV field.
void append_csv_field(std::string& out, std::string_view text, EmptyCsvField empty);

}  // namespace fw::viewer
