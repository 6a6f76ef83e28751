#include "app/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>

#include "app/text.hpp"
#include "base/secret_memory.hpp"

namespace fw::json {
namespace {
// The parser keeps the characters of the token it reads (for its error
// messages) in a vector of the input's character type, which may hold a
// secret string's raw text. Read as this type, the text's characters go to
// a vector on secret pages, cleared when it grows and when the parse ends.
enum class TextByte : unsigned char {};
}  // namespace
}  // namespace fw::json

template <>
struct std::char_traits<fw::json::TextByte> {
  using char_type = fw::json::TextByte;
  using int_type = int;
  static constexpr int_type eof() noexcept { return -1; }
  static constexpr char_type to_char_type(int_type c) noexcept { return static_cast<char_type>(c); }
  static constexpr int_type to_int_type(char_type c) noexcept { return static_cast<unsigned char>(c); }
  static constexpr bool eq_int_type(int_type a, int_type b) noexcept { return a == b; }
};

template <>
class std::allocator<fw::json::TextByte> : public fw::SecretAllocator<fw::json::TextByte> {
 public:
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using propagate_on_container_move_assignment = std::true_type;
  using is_always_equal = std::true_type;
  allocator() noexcept = default;
  template <class U>
  allocator(const allocator<U>&) noexcept {}
};

namespace fw::json {

void DuplicateKeys::add(const Json& object, std::string key) {
  auto& keys = by_object_[&object.get_ref<const Json::object_t&>()];
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
}

const std::vector<std::string>* DuplicateKeys::find(const Json& object) const {
  if (!object.is_object() || by_object_.empty()) return nullptr;
  auto it = by_object_.find(&object.get_ref<const Json::object_t&>());
  return it == by_object_.end() ? nullptr : &it->second;
}

namespace {

// One step from a container to a child container: the child's position in
// its parent (an array's index, or the place of the key in an object, which
// keeps its keys in insertion order). Steps chain up to the root, so a
// container's place costs the same at any depth; a chain is kept only while
// its container is open or names an object with duplicate keys.
struct Step {
  std::shared_ptr<Step> parent;
  size_t position = 0;
  // A later value under the same key took this container's place.
  bool replaced = false;
};

// The parser's view of the text: its scratch buffer (each string and key
// as it is read, which may be a secret) lives in secret pages, cleared
// when it grows and when the parse ends. The document gets exact copies.
using ScratchJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, SecretString>;

std::string plain(const SecretString& s) { return std::string(s.data(), s.size()); }

// The text as the parser reads it, one TextByte at a time.
class TextInput {
 public:
  using char_type = TextByte;
  explicit TextInput(std::string_view text) noexcept : at_(text.data()), end_(text.data() + text.size()) {}
  std::char_traits<TextByte>::int_type get_character() noexcept {
    return at_ == end_ ? std::char_traits<TextByte>::eof() : static_cast<unsigned char>(*at_++);
  }

 private:
  const char* at_;
  const char* end_;
};

// Builds the document and notes the objects that named a key twice. Objects
// may still be copied while their parents grow, so their storage is looked
// up only once the whole document stands; from then on the address of an
// object's storage identifies it. Containers nested deeper than its limit
// end the parse, so nothing that walks the document later can run out of
// stack.
class DocumentBuilder : public nlohmann::json_sax<ScratchJson> {
 public:
  DocumentBuilder(Document& doc, size_t max_depth) : doc_(doc), max_depth_(max_depth) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(plain(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool key(string_t& scratch) override {
    std::string k = plain(scratch);
    Frame& f = stack_.back();
    auto [it, fresh] = f.keys.try_emplace(k);
    if (fresh) {
      it->second.position = f.keys.size() - 1;
    } else {
      if (std::find(f.duplicates.begin(), f.duplicates.end(), k) == f.duplicates.end()) f.duplicates.push_back(k);
      if (it->second.child) it->second.child->replaced = true;
      it->second.child.reset();
    }
    slot_ = &it->second;
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    Frame& f = stack_.back();
    if (!f.duplicates.empty()) pending_.emplace_back(std::move(f.step), std::move(f.duplicates));
    stack_.pop_back();
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  // Records the duplicate keys against the objects in their final places.
  // An object that a later duplicate replaced is no longer in the document.
  void finish() {
    for (auto& [step, keys] : pending_) {
      const Json* object = resolve(step.get());
      if (!object || !object->is_object()) continue;
      for (auto& k : keys) doc_.duplicates.add(*object, std::move(k));
    }
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = plain_parse_failure(e.what());
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  struct KeySlot {
    size_t position = 0;
    std::shared_ptr<Step> child;  // the container under this key, if any
  };
  struct Frame {
    Json* value;
    std::shared_ptr<Step> step;  // null for the root
    std::map<std::string, KeySlot, std::less<>> keys;
    std::vector<std::string> duplicates;
  };

  const Json* resolve(const Step* step) const {
    std::vector<const Step*> chain;
    for (; step; step = step->parent.get()) {
      if (step->replaced) return nullptr;
      chain.push_back(step);
    }
    const Json* at = &doc_.value;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const size_t position = (*it)->position;
      if (at->is_array()) {
        if (position >= at->size()) return nullptr;
        at = &(*at)[position];
      } else if (at->is_object()) {
        const auto& object = at->get_ref<const Json::object_t&>();
        if (position >= object.size()) return nullptr;
        at = &(object.begin() + static_cast<std::ptrdiff_t>(position))->second;
      } else {
        return nullptr;
      }
    }
    return at;
  }

  // Places a value in the open container (or as the root); answers it and
  // its position in the container.
  std::pair<Json*, size_t> place(Json&& v) {
    if (stack_.empty()) {
      doc_.value = std::move(v);
      return {&doc_.value, 0};
    }
    Json& parent = *stack_.back().value;
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return {&parent.back(), parent.size() - 1};
    }
    // Keys are placed by position: the object's own lookup is linear in its
    // size. A repeated key keeps its place; the later value wins.
    auto& object = parent.get_ref<Json::object_t&>();
    const size_t position = slot_->position;
    if (position == object.size()) {
      // An object's elements have const keys, so a growing object copies
      // its values to the new storage and frees the old ones as they are;
      // a value may be a secret. They are moved over instead.
      if (object.size() == object.capacity()) {
        Json::object_t grown;
        grown.reserve(std::max<size_t>(4, 2 * object.capacity()));
        for (auto& [name, value] : object) grown.emplace_back(name, std::move(value));
        object.swap(grown);
      }
      object.emplace_back(std::move(key_), std::move(v));
    } else {
      Json& replaced = (object.begin() + static_cast<std::ptrdiff_t>(position))->second;
      wipe_strings(replaced);
      replaced = std::move(v);
    }
    return {&(object.begin() + static_cast<std::ptrdiff_t>(position))->second, position};
  }
  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }
  bool open(Json&& v) {
    if (stack_.size() >= max_depth_) {
      error_ = too_deep_sentence();
      return false;
    }
    KeySlot* slot = !stack_.empty() && stack_.back().value->is_object() ? slot_ : nullptr;
    auto [placed, position] = place(std::move(v));
    std::shared_ptr<Step> step;
    if (!stack_.empty()) {
      step = std::make_shared<Step>(Step{stack_.back().step, position, false});
      if (slot) slot->child = step;
    }
    stack_.push_back(Frame{placed, std::move(step), {}, {}});
    return true;
  }

  Document& doc_;
  size_t max_depth_;
  std::vector<Frame> stack_;
  std::vector<std::pair<std::shared_ptr<Step>, std::vector<std::string>>> pending_;
  std::string key_;
  KeySlot* slot_ = nullptr;
  std::string error_;
};

}  // namespace

std::string plain_parse_failure(std::string_view what) {
  // The library's text: "[json.exception.parse_error.101] parse error at
  // line 1, column 2: syntax error while parsing value - invalid literal;
  // last read: '...'; expected ...". The tag is for the library's users,
  // and the bytes last read may be anything the text held.
  if (what.starts_with("[json.exception.")) {
    if (size_t close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  std::string position;
  constexpr std::string_view kAt = "parse error at ";
  if (what.starts_with(kAt)) {
    size_t colon = what.find(": ");
    if (colon != std::string_view::npos) {
      position = std::string(what.substr(kAt.size(), colon - kAt.size()));
      what.remove_prefix(colon + 2);
    }
  }
  if (size_t dash = what.find(" - "); what.starts_with("syntax error") && dash != std::string_view::npos)
    what.remove_prefix(dash + 3);
  std::string expected;
  if (size_t last_read = what.find("; last read: '"); last_read != std::string_view::npos) {
    static constexpr std::string_view kNames[] = {"'['",
                                                  "'{'",
                                                  "']'",
                                                  "'}'",
                                                  "':'",
                                                  "','",
                                                  "true literal",
                                                  "false literal",
                                                  "null literal",
                                                  "string literal",
                                                  "number literal",
                                                  "end of input",
                                                  "'[', '{', or a literal"};
    std::string_view tail = what.substr(last_read);
    if (size_t at = tail.rfind("'; expected "); at != std::string_view::npos) {
      std::string_view name = tail.substr(at + 12);
      if (std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames)) expected = std::string(name);
    }
    what = what.substr(0, last_read);
  } else if (size_t at = what.find("; expected "); at != std::string_view::npos) {
    expected = std::string(what.substr(at + 11));
    what = what.substr(0, at);
  }
  std::string out(what.empty() ? std::string_view("not valid JSON") : what);
  if (!expected.empty()) out += ", expected " + expected;
  if (!position.empty()) out += " at " + position;
  return out;
}

std::string too_deep_sentence() {
  return "The JSON text nests arrays and objects more than " + std::to_string(kMaxDepth) + " levels deep.";
}

std::optional<std::string> NestingScan::feed(std::string_view piece) {
  for (size_t i = 0; i < piece.size() && !too_deep_; ++i) {
    const char c = piece[i];
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      } else {
        // Long texts (pasted documents) pass at the speed of a search.
        const size_t next = piece.find_first_of("\"\\", i);
        if (next == std::string_view::npos) break;
        i = next - 1;
      }
    } else if (c == '"') {
      in_string_ = true;
    } else if (c == '[' || c == '{') {
      ++values_;
      if (++depth_ > max_depth_) too_deep_ = true;
    } else if ((c == ']' || c == '}') && depth_ > 0) {
      --depth_;
    } else if (c == ',') {
      ++values_;
    }
  }
  if (too_deep_) return too_deep_sentence();
  return std::nullopt;
}

std::optional<std::string> nesting_problem(std::string_view text) { return NestingScan().feed(text); }

bool free_text_field(std::string_view name) {
  static constexpr std::string_view kFreeText[] = {
      "body",    "cancelLabel", "ciphertext", "content",   "data",    "delimiter", "description", "detail",  "filter",
      "hmacKey", "htmlBody",    "label",      "legacyKey", "message", "messages",  "nonce",       "okLabel", "password",
      "payload", "plaintext",   "query",      "quote",     "secrets", "sql",       "statements",  "subject", "summary",
      "text",    "title",       "token",      "value",     "with",    "yaml"};
  return std::find(std::begin(kFreeText), std::end(kFreeText), name) != std::end(kFreeText);
}

void refuse_nul(std::string_view field, const Json& v) {
  auto check = [](const Json& item) {
    if (item.is_string() && item.get_ref<const std::string&>().find('\0') != std::string::npos)
      invalid_value(item, "a path, host or name without NUL characters");
  };
  if (!v.is_string() && !v.is_array()) return;
  if (free_text_field(field)) return;
  if (v.is_string()) {
    check(v);
  } else {
    for (const auto& item : v) check(item);
  }
}

void wipe_strings(Json& value) noexcept {
  if (value.is_string()) {
    wipe(value.get_ref<std::string&>());
  } else if (value.is_binary()) {
    auto& bytes = value.get_binary();
    wipe_bytes(bytes.data(), bytes.capacity());
  } else if (value.is_structured()) {
    for (auto& item : value) wipe_strings(item);
  }
}

namespace {

__attribute__((noinline)) void dump_into(const Json& value, SecretString& out) {
  nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char, SecretString>(out), ' ',
                                            Json::error_handler_t::replace);
  writer.dump(value, false, false, 0);
}

}  // namespace

SecretString secret_dump(const Json& value) {
  SecretString out;
  out.reserve(4096);
  dump_into(value, out);
  scrub_stack();
  return out;
}

Result<Document> parse(std::string_view text, size_t max_depth) {
  // No JSON text holds a raw NUL byte; the parser would take it for the end
  // of the text and ignore what follows.
  if (text.find('\0') != std::string_view::npos) return fail("The JSON text holds a NUL byte.");
  Document doc;
  DocumentBuilder builder(doc, max_depth);
  bool ok = false;
  try {
    ok = nlohmann::detail::parser<ScratchJson, TextInput>(TextInput(text), nullptr, true, false)
             .sax_parse(&builder, true);
  } catch (const Json::exception& e) {
    return fail(plain_parse_failure(e.what()));
  }
  if (!ok) return fail(builder.error().empty() ? "not valid JSON" : builder.error());
  builder.finish();
  return doc;
}

namespace {

std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, end);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string one_of(std::initializer_list<std::string_view> names, std::string_view none) {
  if (names.size() == 0) return std::string(none);
  std::string out = names.size() == 1 ? "expected " : "expected one of ";
  bool first = true;
  for (auto n : names) {
    if (!first) out += ", ";
    first = false;
    out += '`';
    out += n;
    out += '`';
  }
  return out;
}

thread_local const DuplicateKeys* t_duplicates = nullptr;

}  // namespace

std::string describe_unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + debug_quote(v.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "unit value";
  }
}

void invalid_type(const Json& v, std::string_view expected) {
  throw DecodeError("invalid type: " + describe_unexpected(v) + ", expected " + std::string(expected));
}
void invalid_value(const Json& v, std::string_view expected) {
  throw DecodeError("invalid value: " + describe_unexpected(v) + ", expected " + std::string(expected));
}
void invalid_length(size_t length, std::string_view expected) {
  throw DecodeError("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}
void missing_field(std::string_view name) { throw DecodeError("missing field `" + std::string(name) + "`"); }
void duplicate_field(std::string_view name) { throw DecodeError("duplicate field `" + std::string(name) + "`"); }
void unknown_variant(std::string_view name, std::initializer_list<std::string_view> expected) {
  throw DecodeError("unknown variant `" + std::string(name) + "`, " + one_of(expected, "there are no variants"));
}
void custom(std::string reason) { throw DecodeError(std::move(reason)); }

const DuplicateKeys* current_duplicates() { return t_duplicates; }
DuplicatesScope::DuplicatesScope(const DuplicateKeys* keys) : previous_(t_duplicates) {
  if (keys) t_duplicates = keys;
}
DuplicatesScope::~DuplicatesScope() { t_duplicates = previous_; }

RecordReader::RecordReader(const Json& v, std::string_view expected, std::initializer_list<std::string_view> fields)
    : RecordReader(v, expected, fields, Options{}) {}

RecordReader::RecordReader(const Json& v, std::string_view expected, std::initializer_list<std::string_view> fields,
                           Options options)
    : v_(v), expected_(expected), fields_(fields) {
  if (v.is_array()) {
    is_array_ = true;
    return;
  }
  if (!v.is_object()) invalid_type(v, expected);
  if (options.deny_duplicate_fields) {
    if (const DuplicateKeys* dups = current_duplicates()) {
      if (auto* names = dups->find(v)) {
        for (const auto& name : *names) {
          if (position(name) >= 0) duplicate_field(name);
        }
      }
    }
  }
  if (options.deny_unknown_fields) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (position(it.key()) < 0) {
        std::string msg = "unknown field `" + it.key() + "`, ";
        if (fields_.empty()) {
          msg += "there are no fields";
        } else {
          msg += fields_.size() == 1 ? "expected " : "expected one of ";
          for (size_t i = 0; i < fields_.size(); ++i) {
            if (i) msg += ", ";
            msg += "`" + std::string(fields_[i]) + "`";
          }
        }
        custom(msg);
      }
    }
  }
}

int RecordReader::position(std::string_view name) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i] == name) return static_cast<int>(i);
  return -1;
}

bool RecordReader::has(std::string_view name) const {
  if (is_array_) {
    int pos = position(name);
    return pos >= 0 && static_cast<size_t>(pos) < v_.size();
  }
  return v_.contains(name);
}

const Json* RecordReader::lookup(std::string_view name) {
  if (is_array_) {
    int pos = position(name);
    if (pos < 0) return nullptr;
    if (static_cast<size_t>(pos) >= v_.size())
      invalid_length(v_.size(), expected_ + " with " + std::to_string(fields_.size()) + " elements");
    refuse_nul(name, v_[static_cast<size_t>(pos)]);
    return &v_[static_cast<size_t>(pos)];
  }
  auto it = v_.find(name);
  if (it == v_.end()) return nullptr;
  refuse_nul(name, *it);
  return &*it;
}

void RecordReader::finish() {
  if (is_array_ && v_.size() > fields_.size()) invalid_length(v_.size(), "fewer elements in array");
}

size_t read_variant(const Json& v, std::string_view expected, std::initializer_list<std::string_view> variants) {
  if (!v.is_string()) invalid_type(v, expected);
  const auto& s = v.get_ref<const std::string&>();
  size_t i = 0;
  for (auto name : variants) {
    if (name == s) return i;
    ++i;
  }
  unknown_variant(s, variants);
}

size_t read_tag(const Json& v, std::string_view expected, std::string_view tag_field,
                std::initializer_list<std::string_view> variants) {
  if (!v.is_object()) invalid_type(v, expected);
  auto it = v.find(tag_field);
  if (it == v.end()) missing_field(tag_field);
  return read_variant(*it, "variant identifier", variants);
}

}  // namespace fw::json
