#pragma once
// The argument-reader framework: turns a JSON value into a typed record and,
// when it does not fit, fails with the reason a JSON deserializer gives
// ("missing field `path`", "invalid type: string \"x\", expected u64",
// "unknown variant `y`, expected one of `a`, `b`", "invalid length 3, expected
// …", "duplicate field `z`"). Commands wrap the reason into their argument
// sentence; records nest by calling decode<T> on their fields.
//
// A record type T becomes readable by defining, in its own namespace,
//   T read_json(const fw::json::Json& v, fw::json::Tag<T>);
// usually with a RecordReader. Primitives, optionals, vectors and string maps
// are built in.
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/result.hpp"
#include "base/secret_memory.hpp"

namespace fw::json {

using Json = nlohmann::ordered_json;

template <class T>
struct Tag {};

// A value did not fit the expected type; `what()` is the deserializer reason.
class DecodeError : public std::runtime_error {
 public:
  explicit DecodeError(std::string reason) : std::runtime_error(std::move(reason)) {}
};

// Objects whose text named a key twice, and those keys. Filled by parse();
// readers that refuse duplicate fields consult it.
class DuplicateKeys {
 public:
  void add(const Json& object, std::string key);
  const std::vector<std::string>* find(const Json& object) const;
  bool empty() const { return by_object_.empty(); }

 private:
  std::unordered_map<const void*, std::vector<std::string>> by_object_;
};

// A parsed document with the duplicate keys of its objects. The later of two
// duplicates is the value kept, as every JSON parser of the web does.
struct Document {
  Json value;
  DuplicateKeys duplicates;
};

// The deepest nesting of arrays and objects accepted in JSON text that
// arrives from outside the process (window commands, the development
// transport, terminal access, MCP). Deeper text is refused before anything
// walks it, so no recursive copy, write or comparison can run out of stack.
inline constexpr size_t kMaxDepth = 128;
// "The JSON text nests arrays and objects more than 128 levels deep."
std::string too_deep_sentence();
// Nil when `text` nests at most kMaxDepth deep, else too_deep_sentence().
// A scan of the bytes, for text that another parser is about to read; it
// does not check that the text is JSON.
std::optional<std::string> nesting_problem(std::string_view text);

// nesting_problem over text that arrives in pieces (from a socket or a
// stream), so that a reader stops keeping a text at the first byte that
// nests too deep. It also counts the values begun (containers and the
// separators between items), whose parsed form costs tens of bytes each
// whatever their text, so that a reader can bound the memory a parse will
// take before it parses.
class NestingScan {
 public:
  explicit NestingScan(size_t max_depth = kMaxDepth) : max_depth_(max_depth) {}
  // Nil while the text so far nests at most `max_depth` deep, else
  // too_deep_sentence() (from then on, for every later piece).
  std::optional<std::string> feed(std::string_view piece);
  uint64_t values() const { return values_; }

 private:
  size_t max_depth_;
  size_t depth_ = 0;
  uint64_t values_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  bool too_deep_ = false;
};

// Parses JSON text. A syntax error is described in plain words with its
// place, such as "invalid literal at line 1, column 2" (never the bytes of
// the text); text nested deeper than kMaxDepth, or holding a raw NUL byte,
// is refused with a sentence of its own. A text that wraps a value from
// outside in objects of its own may nest that much deeper.
Result<Document> parse(std::string_view text, size_t max_depth = kMaxDepth);

// The JSON library's parse error text in plain words with its place, as
// parse() gives it.
std::string plain_parse_failure(std::string_view what);

// JSON text of a value, with byte sequences that are not UTF-8 written as
// U+FFFD: writing never throws, whatever bytes a file, peer or error message
// put into the value.
template <class J>
std::string safe_dump(const J& value, int indent = -1) {
  return value.dump(indent, ' ', false, J::error_handler_t::replace);
}

// Overwrites every string (and binary value) of the value in place: for
// documents that held secret values, before they are freed.
void wipe_strings(Json& value) noexcept;

// JSON text of a value that holds secret values, written into secret
// pages (see base/secret_memory.hpp); the serializer's own buffer on the
// stack is cleared too. Bytes that are not UTF-8 become U+FFFD.
SecretString secret_dump(const Json& value);

// Whether a string field of this name carries free text (contents, queries,
// messages, secrets). Every other string names something the system
// resolves (a path, a host, a user, a file or an identifier) and may not
// hold a NUL character: the system's interfaces end the text at it, so
// "keep.md\0.txt" would name keep.md and "127.0.0.1\0evil" the loopback
// address.
bool free_text_field(std::string_view name);
// Throws "invalid value: string \"a\0b\", expected a path, host or name
// without NUL characters" when `v` (or a string in the array `v`) holds a NUL
// and the field is not free text.
void refuse_nul(std::string_view field, const Json& v);

// The deserializer's description of a value that does not fit:
// null, boolean `true`, integer `5`, floating point `1.5`, string "x",
// sequence, map.
std::string describe_unexpected(const Json& v);
// "invalid type: {unexpected}, expected {expected}"
[[noreturn]] void invalid_type(const Json& v, std::string_view expected);
// "invalid value: {unexpected}, expected {expected}"
[[noreturn]] void invalid_value(const Json& v, std::string_view expected);
[[noreturn]] void invalid_length(size_t length, std::string_view expected);
[[noreturn]] void missing_field(std::string_view name);
[[noreturn]] void duplicate_field(std::string_view name);
[[noreturn]] void unknown_variant(std::string_view name, std::initializer_list<std::string_view> expected);
[[noreturn]] void custom(std::string reason);

// The document being read, so that nested readers can see duplicate keys.
// Set by decode_document for the duration of one decode.
const DuplicateKeys* current_duplicates();
class DuplicatesScope {
 public:
  explicit DuplicatesScope(const DuplicateKeys* keys);
  ~DuplicatesScope();
  DuplicatesScope(const DuplicatesScope&) = delete;
  DuplicatesScope& operator=(const DuplicatesScope&) = delete;

 private:
  const DuplicateKeys* previous_;
};

// ---- primitive readers ---------------------------------------------------

namespace detail {
template <class I>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<I, bool>)
    return "a boolean";
  else if constexpr (std::is_same_v<I, int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<I, int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<I, int32_t>)
    return "i32";
  else if constexpr (std::is_same_v<I, int64_t> || std::is_same_v<I, long long>)
    return "i64";
  else if constexpr (std::is_same_v<I, uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<I, uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<I, uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<I, uint64_t> || std::is_same_v<I, unsigned long long>)
    return "u64";
  else
    return "an integer";
}
}  // namespace detail

inline bool read_json(const Json& v, Tag<bool>) {
  if (!v.is_boolean()) invalid_type(v, "a boolean");
  return v.get<bool>();
}

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) I read_json(const Json& v, Tag<I>) {
  constexpr auto name = detail::int_name<I>();
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<I>::max())) invalid_value(v, name);
    return static_cast<I>(u);
  }
  if (v.is_number_integer()) {
    int64_t s = v.get<int64_t>();
    if constexpr (std::is_unsigned_v<I>) {
      if (s < 0) invalid_value(v, name);
      if (static_cast<uint64_t>(s) > static_cast<uint64_t>(std::numeric_limits<I>::max())) invalid_value(v, name);
    } else {
      if (s < static_cast<int64_t>(std::numeric_limits<I>::min()) ||
          s > static_cast<int64_t>(std::numeric_limits<I>::max()))
        invalid_value(v, name);
    }
    return static_cast<I>(s);
  }
  invalid_type(v, name);
}

inline double read_json(const Json& v, Tag<double>) {
  if (!v.is_number()) invalid_type(v, "f64");
  return v.get<double>();
}
inline float read_json(const Json& v, Tag<float>) {
  if (!v.is_number()) invalid_type(v, "f32");
  return v.get<float>();
}
inline std::string read_json(const Json& v, Tag<std::string>) {
  if (!v.is_string()) invalid_type(v, "a string");
  return v.get<std::string>();
}
inline Json read_json(const Json& v, Tag<Json>) { return v; }

template <class T>
T decode(const Json& v);

template <class T>
std::optional<T> read_json(const Json& v, Tag<std::optional<T>>) {
  if (v.is_null()) return std::nullopt;
  return decode<T>(v);
}

template <class T>
std::vector<T> read_json(const Json& v, Tag<std::vector<T>>) {
  if (!v.is_array()) invalid_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& item : v) out.push_back(decode<T>(item));
  return out;
}

template <class T>
std::map<std::string, T> read_json(const Json& v, Tag<std::map<std::string, T>>) {
  if (!v.is_object()) invalid_type(v, "a map");
  std::map<std::string, T> out;
  for (auto it = v.begin(); it != v.end(); ++it) out.emplace(it.key(), decode<T>(it.value()));
  return out;
}

// Decodes v as T or throws DecodeError with the reason.
template <class T>
T decode(const Json& v) {
  return read_json(v, Tag<T>{});
}

// Decodes v as T; the failure is the reason text.
template <class T>
Result<T> try_decode(const Json& v, const DuplicateKeys* duplicates = nullptr) {
  DuplicatesScope scope(duplicates);
  try {
    return decode<T>(v);
  } catch (const DecodeError& e) {
    return fail(e.what());
  }
}

// ---- records ------------------------------------------------------------

// Reads a record from a JSON object, or from an array holding its fields in
// declaration order. `fields` lists every field in declaration order;
// `expected` names the record as the deserializer would ("struct Source").
//
//   RecordReader r(v, "struct Window", {"start", "limit", "columns"});
//   Window w{r.required<uint64_t>("start"), r.optional<uint32_t>("limit"), …};
//   r.finish();
class RecordReader {
 public:
  struct Options {
    bool deny_unknown_fields = false;
    bool deny_duplicate_fields = false;
  };

  RecordReader(const Json& v, std::string_view expected, std::initializer_list<std::string_view> fields);
  RecordReader(const Json& v, std::string_view expected, std::initializer_list<std::string_view> fields,
               Options options);
  // The reader keeps a reference to the value: a temporary (such as another
  // JSON type converted on the way in) would not outlive it.
  RecordReader(Json&&, std::string_view, std::initializer_list<std::string_view>) = delete;
  RecordReader(Json&&, std::string_view, std::initializer_list<std::string_view>, Options) = delete;

  // A field that must be present (null is passed to T's reader).
  template <class T>
  T required(std::string_view name) {
    const Json* f = lookup(name);
    if (!f) missing_field(name);
    return decode<T>(*f);
  }

  // Absent or null: nullopt.
  template <class T>
  std::optional<T> optional(std::string_view name) {
    const Json* f = lookup(name);
    if (!f || f->is_null()) return std::nullopt;
    return decode<T>(*f);
  }

  // Absent: the default; present values (null included) go to T's reader.
  template <class T>
  T with_default(std::string_view name, T fallback) {
    const Json* f = lookup(name);
    if (!f) return fallback;
    return decode<T>(*f);
  }

  // Absent or null: the default.
  template <class T>
  T or_default(std::string_view name, T fallback) {
    const Json* f = lookup(name);
    if (!f || f->is_null()) return fallback;
    return decode<T>(*f);
  }

  bool has(std::string_view name) const;
  const Json* raw(std::string_view name) { return lookup(name); }

  // Checks what can only be checked once every field was read: array length.
  void finish();

 private:
  const Json* lookup(std::string_view name);
  int position(std::string_view name) const;

  const Json& v_;
  std::string expected_;
  std::vector<std::string_view> fields_;
  bool is_array_ = false;
};

// Reads an enum written as a string; answers the index of the variant in
// `variants`, or fails with "unknown variant" (or "invalid type … expected
// {expected}" for a non-string).
size_t read_variant(const Json& v, std::string_view expected, std::initializer_list<std::string_view> variants);

// Reads the tag of an internally tagged enum: v must be an object holding
// `tag_field`; answers the index of the tag in `variants`.
size_t read_tag(const Json& v, std::string_view expected, std::string_view tag_field,
                std::initializer_list<std::string_view> variants);

}  // namespace fw::json
