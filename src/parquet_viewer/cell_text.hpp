#pragma once
// The text the grid shows for a value, read back: typed text for a cell or
// a filter is parsed the way the grid writes it. Bytes show as lower-case
// hexadecimal, so hexadecimal is what a binary column takes (a 16-byte
// column also takes the 8-4-4-4-12 form of a UUID); every other type goes
// through the columnar text parser.
#include <string_view>

#include "app/result.hpp"
#include "columnar/array.hpp"

namespace fw::parquet {

// Binary, LargeBinary and FixedSizeBinary (dictionaries looked through).
bool is_bytes_type(const columnar::DataType& type);

// One value of text as a one-element array of `type`; fails with a sentence
// fragment that says what the text should look like.
Result<columnar::ArrayPtr> parse_cell_text(std::string_view text, const columnar::TypePtr& type);

// A byte column as the Utf8 array of its hexadecimal display texts (nulls
// kept); other arrays unchanged.
Result<columnar::ArrayPtr> bytes_as_shown(const columnar::ArrayPtr& array);

}  // namespace fw::parquet
