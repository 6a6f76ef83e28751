#pragma once
// The records the window sends to the big-file viewers: where a file comes
// from (`Source`), which rows a filter keeps (`FilterSpec` with `Predicate`,
// `Combine`, `QuickSearch`) and what an export writes (`ExportOptions`,
// `ExportFormat`). They are only read, never written back.
//
// Every record is read from an object (keys visited in ascending byte order,
// unknown keys skipped, the first missing required field named in
// declaration order) or from an array of its fields in declaration order.
// The refusals are worded as a JSON deserializer words them, and the command
// wraps them into "invalid args `{key}` for command `{name}`: {reason}".
// The JSONL and Parquet viewers build their own variants of these records
// with the rules of viewer/record_rules.hpp and share the readers declared
// at the end of this header.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json_reader.hpp"
#include "app/result.hpp"

namespace fw::viewer {

using fw::json::Json;
using fw::json::Tag;

// Where a viewer's file comes from, told apart by `kind`.
struct Source {
  enum class Kind : uint8_t { Local, Url };
  Kind kind = Kind::Local;
  std::string path;  // Local: path of a local file
  std::string url;   // Url: address of a remote file

  bool is_local() const { return kind == Kind::Local; }
  // The path or URL as given (the file info's `sourceLabel`).
  const std::string& label() const { return kind == Kind::Local ? path : url; }
};

// Whether every predicate must hold or at least one.
enum class Combine : uint8_t { All, Any };
// How a text predicate matches its value.
enum class TextOp : uint8_t { Contains, Equals, StartsWith, EndsWith };
// =, ≠, <, ≤, >, ≥ between a cell and the predicate's value.
enum class CompareOp : uint8_t { Eq, Neq, Lt, Lte, Gt, Gte };

// One condition on one column, told apart by `kind` ("compare", "text",
// "isEmpty"). Only the fields of its kind are meaningful.
struct Predicate {
  enum class Kind : uint8_t { Compare, Text, IsEmpty };
  Kind kind = Kind::Compare;
  uint64_t column = 0;                   // all kinds: the column's position in the file
  CompareOp compare_op = CompareOp::Eq;  // Compare
  TextOp text_op = TextOp::Contains;     // Text
  std::string value;                     // Compare, Text: always a JSON string
  bool case_sensitive = false;           // Text (absent: false)
  bool negated = false;                  // IsEmpty: true turns it into a non-empty test
};

// A text searched for in the given columns, or in every column when the
// list is empty.
struct QuickSearch {
  std::string text;
  std::vector<uint64_t> columns;
  bool case_sensitive = false;
};

// One filter of the CSV viewer. `combine` has no default: a filter always
// names it.
struct FilterSpec {
  std::vector<Predicate> predicates;
  Combine combine = Combine::All;
  std::optional<QuickSearch> quick_search;
  bool ragged_only = false;  // keep only rows whose field count is not the column count
};

// The CSV viewer's export formats; "json" and "parquet" are refused.
enum class ExportFormat : uint8_t { Csv, Jsonl };

// One export of the CSV viewer.
struct ExportOptions {
  ExportFormat format = ExportFormat::Csv;
  std::string path;
  std::vector<uint64_t> columns;              // empty: every column
  bool matches_only = false;                  // only the rows of the current filter result
  bool header = false;                        // csv: the line of column names first
  std::optional<uint64_t> row_start;          // none: 0
  std::optional<uint64_t> row_end;            // none: the last row (inclusive)
  std::optional<std::vector<uint64_t>> rows;  // present: exactly these rows
};

// Argument readers of the framework (they throw fw::json::DecodeError with
// the deserializer reason).
Source read_json(const Json& v, Tag<Source>);
Combine read_json(const Json& v, Tag<Combine>);
TextOp read_json(const Json& v, Tag<TextOp>);
CompareOp read_json(const Json& v, Tag<CompareOp>);
Predicate read_json(const Json& v, Tag<Predicate>);
QuickSearch read_json(const Json& v, Tag<QuickSearch>);
FilterSpec read_json(const Json& v, Tag<FilterSpec>);
ExportFormat read_json(const Json& v, Tag<ExportFormat>);
ExportOptions read_json(const Json& v, Tag<ExportOptions>);

// Readers shared by the three viewers. Each answers the value or the
// deserializer message; none keeps state.
//
// `QuickSearch` from its object form and from its array form
// [text, columns, caseSensitive]. A FilterSpec reader calls the first for an
// object and the second for an array (a null there means no quick search).
Result<QuickSearch> quick_search_visit_map(const Json& object);
Result<QuickSearch> quick_search_visit_seq(const Json& array);
// `Combine` from its single-key object form ({"any": null}).
Result<Combine> combine_from_map(const Json& object);
// Operators by name; the message lists every name.
Result<TextOp> text_op_from_str(std::string_view name);
Result<TextOp> text_op_from_bytes(std::string_view bytes);  // invalid UTF-8 shown as U+FFFD
Result<CompareOp> compare_op_from_str(std::string_view name);
Result<CompareOp> compare_op_from_bytes(std::string_view bytes);

}  // namespace fw::viewer
