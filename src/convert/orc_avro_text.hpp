#pragma once
// A top-level column that the ORC or Avro reader already gives as text,
// because Parquet has no form of its type (a union), carries this key in its
// field metadata (value: the type's name), so that the conversion counts it
// among the columns its notice says are shown as text.
#include <string_view>

namespace fw::convert {

inline constexpr std::string_view kShownAsTextKey = "fennowick.shown_as_text";

}  // namespace fw::convert
