#pragma once
// The checks on the agent's SQL before it reaches the data tools' database,
// and the COPY options a destination file's ending picks.
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace fw::mcp {

// The agent's SQL without comments and trailing semicolons when it is one
// read-only query, else the sentence that refuses it. The text is checked
// again by the database's own statement splitter before it runs.
Result<std::string> check_read_only_sql(std::string_view sql);

// The COPY options a destination's ending picks, or the refusal.
Result<std::string> copy_format_options(std::string_view destination);

// The first keyword (letters, digits, underscores) after any blanks and
// opening parentheses, ASCII letters lowered, so `select(1)` gives select;
// when no letter stands there, the text up to the next blank.
std::string lowered_first_word(std::string_view text);

// The refusal of a statement that starts with `word` and is no query.
std::string not_a_query(std::string_view word);

}  // namespace fw::mcp
