#pragma once
// Proving once that a whole document is JSON, without building any value.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/result.hpp"
#include "jsonlarge/jl_io.hpp"
#include "jsonlarge/json_grammar.hpp"

namespace fw::jsonlarge {

// One line shown around a parse error; `text` holds at most 240 bytes of it.
struct ContextLine {
  uint64_t line = 0;  // 1-based
  std::string text;
  uint64_t start_column = 1;  // 1-based byte column of the first shown byte
  uint64_t clipped_after = 0;
};

struct ValidationError {
  std::string message;  // without any position text
  uint64_t line = 0;    // 1-based
  uint64_t column = 0;  // 1-based, in bytes from the line start
  std::vector<ContextLine> context;
};

struct ValidationResult {
  bool valid = false;
  std::optional<std::string> top_level;  // "object", "array", … for a valid document
  std::optional<ValidationError> error;
  uint64_t elapsed_ms = 0;
};

nlohmann::json validation_json(const ValidationResult& v);

// A JSON validator fed in blocks of any size: it keeps one bit per open
// bracket and a few bytes of token state, so a document of any size and any
// depth is checked in memory that grows only with its nesting (one bit per
// level). Strings must be UTF-8 and free of raw control characters; a UTF-8
// byte-order mark is accepted at the very start. On the first problem it
// stops and keeps the problem's offset and its 1-based line and byte column.
class JsonStreamValidator {
 public:
  // Checks the next bytes of the document; false once a problem was found.
  bool feed(const char* data, size_t n);
  // Ends the document; false when it was incomplete or held nothing.
  bool finish();

  bool failed() const { return failed_; }
  const std::string& message() const { return message_; }
  uint64_t error_offset() const { return error_offset_; }
  uint64_t error_line() const { return error_line_; }
  uint64_t error_column() const { return error_column_; }
  uint64_t bytes_seen() const { return base_; }

 private:
  // The token a block ended inside: the grammar's state says where it leads.
  enum Lexing : uint8_t { kNone, kString, kNumber, kLiteral };
  enum Num : uint8_t { kMinus, kZero, kInt, kDot, kFrac, kE, kESign, kExp };
  struct Reader;  // the grammar's driver over one block

  bool fail_offset(uint64_t offset, const char* message);

  JsonGrammar grammar_;
  uint64_t base_ = 0;        // offset of the current block's first byte
  uint64_t line_ = 1;        // 1-based line of the scan position
  uint64_t line_start_ = 0;  // offset of the current line's first byte
  Lexing lexing_ = kNone;
  // String state.
  uint8_t escape_ = 0;  // 1 after a backslash, 2..5: hex digits still due + 1
  uint8_t utf8_need_ = 0;
  uint8_t utf8_lo_ = 0x80, utf8_hi_ = 0xBF;
  // Number and literal state.
  Num num_ = kMinus;
  const char* literal_ = nullptr;
  uint8_t literal_pos_ = 0;
  uint8_t bom_seen_ = 0;

  bool failed_ = false;
  std::string message_;
  uint64_t error_offset_ = 0, error_line_ = 0, error_column_ = 0;
};

// Reads the whole file once through the job's progress record and answers
// whether it is JSON: its kind when it is, the problem's message, line,
// column and surrounding lines when it is not. Fails with "Cannot open {}: {}",
// a read's error text, or "Cancelled".
Result<ValidationResult> json_validate_document(const fs::path& path, JobProgress& progress);

// The kind of the first value of the file ("object", …) from its first byte
// that is no whitespace and no byte of a byte-order mark; none when the file
// cannot be read or holds no such byte.
std::optional<std::string> json_top_level_kind(const fs::path& path);

// The lines from two before `line` to two after it (1-based) around a
// problem at `column`, each cut to 240 bytes; empty when the file cannot be
// read.
std::vector<ContextLine> json_error_context(const fs::path& path, uint64_t line, uint64_t column);

}  // namespace fw::jsonlarge
