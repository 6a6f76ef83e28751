/*
 * Holds the staged edits of an open Parquet file and converts cell values between typed text,
 * one-row arrays and JSON. Typed text goes through parse_parquet_cell, which checks it against the
 * column's type and answers a StagedValue; the staging functions then publish it in a new copy of
 * the edit state that all copies of a Handle share. Readers work from a snapshot of that state:
 * the editor functions set the original beside the staged text, and apply_parquet_edits splices
 * staged values into rows read from the file. A time or timestamp finer than its column is refused
 * rather than rounded.
 */
#include "parquet_viewer/parquet_edits.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "app/json_reader.hpp"
#include "columnar/cast.hpp"
#include "columnar/compute.hpp"
#include "columnar/decimal.hpp"
#include "columnar/display.hpp"
#include "parquet/arrow_reader.hpp"
#include "parquet_viewer/cell_text.hpp"
#include "parquet_viewer/parquet_read.hpp"
#include "viewer/file_io.hpp"

namespace fw::parquet {

namespace col = fw::columnar;
using col::TypeId;
using PlainJson = nlohmann::json;

// ---- edit state -----------------------------------------------------------------------

namespace {

// Copies the current state, lets `change` alter the copy and publishes it,
// all under the edit mutex, so two changes never lose one another. The
// arrays inside staged values are shared between the copies.
template <class F>
auto change_edits(const Handle& handle, F&& change) {
  std::lock_guard lock(handle.edits->mutex);
  // A slot without a value counts as an empty state. The change is made on a copy because earlier
  // snapshots still point to the old object and rely on it staying as it was; the price is a copy
  // of the whole map for each edit.
  auto next = handle.edits->value ? std::make_shared<EditState>(*handle.edits->value) : std::make_shared<EditState>();
  // If `change` throws, the slot has not been touched yet and the old state remains in force.
  auto answer = change(*next);
  handle.edits->value = std::move(next);
  return answer;
}

// Stops at 0: taking 8 bytes from a total of 5 gives 0, not the huge number an unsigned
// subtraction would wrap to.
void subtract_bytes(EditState& s, uint64_t n) { s.staged_bytes = n > s.staged_bytes ? 0 : s.staged_bytes - n; }

}  // namespace

// The size a staged value adds to the running total: its typed text and its array, but not the
// display texts. Staging and unstaging both measure with this function, so what is taken off
// equals what was added.
uint64_t staged_value_bytes(const StagedValue& v) {
  uint64_t n = v.text ? v.text->size() : 0;
  if (v.value) n += static_cast<uint64_t>(std::max<int64_t>(col::array_byte_size(*v.value), 0));
  return n;
}

// Replaces an earlier value of the same cell along with its share of the total: a cell staged with
// 100 bytes and then with 30 counts as 30, not 130.
void parquet_stage_cell(const Handle& handle, uint64_t row, uint64_t column, StagedValue value) {
  change_edits(handle, [&](EditState& s) {
    auto key = std::make_pair(row, column);
    if (auto it = s.staged.find(key); it != s.staged.end()) {
      subtract_bytes(s, staged_value_bytes(it->second));
      s.staged.erase(it);
    }
    // Measured before the next line moves the value away, after which its text and array would be
    // gone.
    s.staged_bytes += staged_value_bytes(value);
    s.staged.emplace(key, std::move(value));
    // change_edits hands back whatever the change answers and so needs some value; this one is not
    // used.
    return 0;
  });
}

// Answers whether the cell was staged. If it was not, the contents stay the same, though a fresh
// copy of the state is still published.
bool parquet_unstage_cell(const Handle& handle, uint64_t row, uint64_t column) {
  return change_edits(handle, [&](EditState& s) {
    auto it = s.staged.find({row, column});
    if (it == s.staged.end()) return false;
    subtract_bytes(s, staged_value_bytes(it->second));
    s.staged.erase(it);
    return true;
  });
}

bool parquet_toggle_deleted(const Handle& handle, uint64_t row) {
  return change_edits(handle, [&](EditState& s) {
    // erase answers how many entries it removed, so one call both tests for the mark and takes it
    // off. For an unmarked row 7 the first call marks it and answers true, and the second removes
    // the mark and answers false.
    if (s.deleted.erase(row)) return false;
    s.deleted.insert(row);
    return true;
  });
}

// Bypasses change_edits because nothing of the old state is wanted, which saves copying it.
// Snapshots already taken keep the old edits.
void parquet_clear_edits(const Handle& handle) {
  std::lock_guard lock(handle.edits->mutex);
  handle.edits->value = std::make_shared<const EditState>();
}

// ---- JSON form of values ------------------------------------------------------------------

namespace {

bool is_nested_type(const col::DataType& t) { return col::is_nested(t.id); }

// The text of a single value, or an empty string where there is none. Bytes that are not valid
// UTF-8 are replaced, because the result goes into JSON strings and keys, which must be UTF-8.
std::string display_of(const col::ArrayData& a, int64_t i) {
  auto text = col::value_text(col::slice(std::make_shared<col::ArrayData>(a), i, 1), 0);
  if (!text) return std::string();
  if (!viewer::is_valid_utf8(*text)) return viewer::utf8_lossy(*text);
  return *text;
}

}  // namespace

// Turns value i into JSON, calling itself for the members of lists, structs and maps. The row
// editor and the nested cell editor show this form, and append_json reads it back, so a change to
// how a type is written here has to be matched there.
PlainJson arrow_value_json(const col::ArrayData& a, int64_t i) {
  if (a.is_null(i)) return nullptr;
  // Follows the key into the dictionary, so the JSON carries the value itself and not its key.
  if (a.type->id == TypeId::Dictionary) return arrow_value_json(*a.dictionary, col::dictionary_key(a, i));
  switch (a.type->id) {
    case TypeId::Boolean:
      return a.bool_value(i);
    case TypeId::Int8:
      return a.values<int8_t>()[i];
    case TypeId::Int16:
      return a.values<int16_t>()[i];
    case TypeId::Int32:
      return a.values<int32_t>()[i];
    case TypeId::Int64:
      return a.values<int64_t>()[i];
    case TypeId::UInt8:
      return a.values<uint8_t>()[i];
    case TypeId::UInt16:
      return a.values<uint16_t>()[i];
    case TypeId::UInt32:
      return a.values<uint32_t>()[i];
    case TypeId::UInt64:
      return a.values<uint64_t>()[i];
    case TypeId::Float16:
    case TypeId::Float32:
    case TypeId::Float64: {
      // The narrower floats are widened here just so that one test can find NaN and infinity;
      // their JSON number is made from the text below.
      double d = a.type->id == TypeId::Float64   ? a.values<double>()[i]
                 : a.type->id == TypeId::Float32 ? static_cast<double>(a.values<float>()[i])
                                                 : static_cast<double>(col::half_to_float(a.values<uint16_t>()[i]));
      // JSON has no NaN or infinity: those keep their text.
      if (!std::isfinite(d)) return display_of(a, i);
      if (a.type->id == TypeId::Float64) return d;
      // Narrow floats as their shortest text, so 0.1f does not show as 0.10000000149.
      return PlainJson::parse(display_of(a, i), nullptr, false);
    }
    case TypeId::Utf8:
    case TypeId::LargeUtf8: {
      std::string s(a.view(i));
      if (!viewer::is_valid_utf8(s)) s = viewer::utf8_lossy(s);
      return s;
    }
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::FixedSizeList: {
      // The range already counts in the child array, so k is passed on as it is. An empty list has
      // b equal to e and gives [].
      auto [b, e] = a.list_range(i);
      PlainJson out = PlainJson::array();
      for (int64_t k = b; k < e; ++k) out.push_back(arrow_value_json(*a.children[0], k));
      return out;
    }
    case TypeId::Struct: {
      // Slicing a struct moves its own offset and not its children's, so the offset is added when
      // a child is read: row 0 of a struct with offset 5 is row 5 of each child. Of two fields
      // with the same name the later one remains, since an object holds one member per key.
      PlainJson out = PlainJson::object();
      for (size_t c = 0; c < a.type->children.size(); ++c)
        out[a.type->children[c]->name] = arrow_value_json(*a.children[c], a.offset + i);
      return out;
    }
    case TypeId::Map: {
      // A map value is a run of key and value entries. JSON keys must be strings, so a key goes in
      // as its display text, and of two keys with equal text the later one remains.
      auto [b, e] = a.list_range(i);
      const col::ArrayData& entries = *a.children[0];
      PlainJson out = PlainJson::object();
      for (int64_t k = b; k < e; ++k) {
        const col::ArrayData& keys = *entries.children[0];
        std::string key = display_of(keys, entries.offset + k);
        out[key] = entries.children.size() > 1 ? arrow_value_json(*entries.children[1], entries.offset + k)
                                               : PlainJson(nullptr);
      }
      return out;
    }
    default:
      // Decimals, dates, times, bytes and the other remaining types go out as text, so a long
      // decimal does not lose digits by becoming a double.
      return display_of(a, i);
  }
}

// ---- parsing -------------------------------------------------------------------------------

namespace {

// Joins the names with commas and adds no quotes: fields a and b give a, b.
std::string quoted_list(const std::vector<col::FieldPtr>& fields) {
  std::string s;
  for (size_t k = 0; k < fields.size(); ++k) {
    if (k) s += ", ";
    s += fields[k]->name;
  }
  return s;
}

bool numeric_family(const col::DataType& t) {
  const col::DataType& v = col::value_type_of(t);
  return col::is_integer(v.id) || col::is_floating(v.id) || col::is_decimal(v.id);
}

// Members in ascending byte order of their keys (the plain JSON object
// already keeps them so).
void check_json(const col::DataType& type, const PlainJson& v, const std::string& path, std::vector<std::string>& out) {
  // Null passes at every depth. Whether it is allowed depends on the field, not on its type, and
  // append_json, which is given the field, decides that.
  if (v.is_null()) return;
  const col::DataType& t = col::value_type_of(type);
  switch (t.id) {
    case TypeId::Boolean:
      if (!v.is_boolean()) out.push_back(path + ": expected true or false.");
      return;
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
      if (!v.is_string()) out.push_back(path + ": expected a quoted string.");
      return;
    case TypeId::List:
    case TypeId::LargeList:
      if (!v.is_array()) {
        out.push_back(path + ": expected an array for " + t.to_string() + ".");
        return;
      }
      // Goes on after a bad item so that one answer names them all: for a list of integers called
      // tags, [1, true, {}] gives one message for tags[1] and one for tags[2].
      for (size_t k = 0; k < v.size(); ++k)
        check_json(*t.children[0]->type, v[k], path + "[" + std::to_string(k) + "]", out);
      return;
    case TypeId::FixedSizeList:
      if (!v.is_array()) {
        out.push_back(path + ": expected an array of " + std::to_string(t.list_size) + " item(s).");
        return;
      }
      // A wrong count does not end the check; the items are still looked at, so both kinds of
      // problem appear together.
      if (v.size() != static_cast<size_t>(t.list_size))
        out.push_back(path + ": this column stores exactly " + std::to_string(t.list_size) + " item(s), but " +
                      std::to_string(v.size()) + " were given.");
      for (size_t k = 0; k < v.size(); ++k)
        check_json(*t.children[0]->type, v[k], path + "[" + std::to_string(k) + "]", out);
      return;
    case TypeId::Struct:
      if (!v.is_object()) {
        out.push_back(path + ": expected an object for " + t.to_string() + ".");
        return;
      }
      // Looks just at the members that were given. A field left out is no error here; append_json
      // reads it as null and refuses it if the field is required.
      for (auto it = v.begin(); it != v.end(); ++it) {
        auto f = std::find_if(t.children.begin(), t.children.end(),
                              [&](const col::FieldPtr& c) { return c->name == it.key(); });
        if (f == t.children.end()) {
          out.push_back(path + "." + it.key() + ": no such field. This struct has: " + quoted_list(t.children) + ".");
          continue;
        }
        check_json(*(*f)->type, it.value(), path + "." + it.key(), out);
      }
      return;
    case TypeId::Map: {
      if (!v.is_object()) {
        out.push_back(path + ": expected an object for " + t.to_string() + ".");
        return;
      }
      const auto& entries = t.children[0]->type;
      // Checks the values but not the keys, which are always text in JSON; whether a key fits its
      // type shows when append_json converts it. Entries of another layout pass here and are
      // refused there.
      if (entries->id == TypeId::Struct && entries->children.size() >= 2)
        for (auto it = v.begin(); it != v.end(); ++it)
          check_json(*entries->children[1]->type, it.value(), path + "." + it.key(), out);
      return;
    }
    default:
      // A string is let through for a number because append_json parses it as text later. Types
      // such as dates get no message here, so their problems come up in that later step.
      if (numeric_family(t) && !v.is_number() && !v.is_string()) {
        // Null returned at the top, and numbers and strings are excluded by the condition, so a
        // boolean, an array or an object is what remains.
        std::string got = v.is_boolean() ? "true/false" : v.is_array() ? "an array" : "an object";
        out.push_back(path + ": expected a number, got " + got + ".");
      }
      return;
  }
}

// Appends one JSON value to a builder of `field`'s type. Errors are
// fragments for "Cannot read that value as {type}: …".
Status append_json(col::ArrayBuilder& b, const col::Field& field, const PlainJson& v, const std::string& path) {
  // Settles null for every type at once, so the cases below deal with real values. The message
  // names the full path, which for a nested member shows where in the value the null is.
  if (v.is_null()) {
    if (!field.nullable) return fail(path + " cannot be null");
    b.append_null();
    return {};
  }
  const col::TypePtr& type = b.type();
  switch (type->id) {
    case TypeId::Null:
      // A null has already returned, so whatever arrives here is a value that this type cannot
      // hold.
      return fail(path + ": only null fits a Null type");
    case TypeId::Boolean:
      if (!v.is_boolean()) return fail(path + ": expected true or false");
      b.append_bool(v.get<bool>());
      return {};
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
      if (!v.is_string()) return fail(path + ": expected a string");
      b.append_string(v.get_ref<const std::string&>());
      return {};
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::FixedSizeList: {
      if (!v.is_array()) return fail(path + ": expected an array");
      // check_json has reported this for a typed cell already; the test stands here as well so
      // that the builder is not given a list of the wrong length.
      if (type->id == TypeId::FixedSizeList && v.size() != static_cast<size_t>(type->list_size))
        return fail(path + ": expected " + std::to_string(type->list_size) + " items");
      // What is added to child(0) between begin_list and end_list becomes this row's list. A
      // failing item returns with the list still open, so the builder must be thrown away after an
      // error, as parse_parquet_cell does.
      b.begin_list();
      for (size_t k = 0; k < v.size(); ++k)
        FW_TRY_STATUS(append_json(b.child(0), *type->children[0], v[k], path + "[" + std::to_string(k) + "]"));
      b.end_list();
      return {};
    }
    case TypeId::Struct: {
      if (!v.is_object()) return fail(path + ": expected an object");
      // Unknown members are refused before anything is appended. Skipping them would quietly lose
      // something the user typed.
      for (auto it = v.begin(); it != v.end(); ++it) {
        bool known = std::any_of(type->children.begin(), type->children.end(),
                                 [&](const col::FieldPtr& c) { return c->name == it.key(); });
        if (!known) return fail(path + "." + it.key() + ": no such field");
      }
      b.append_struct_valid();
      // Walks the type's fields and not the JSON members, because each child needs one entry per
      // struct to keep the children equally long. With fields a and b, {"a": 1} appends 1 to a and
      // null to b, or fails if b is required.
      for (size_t c = 0; c < type->children.size(); ++c) {
        const auto& child = *type->children[c];
        auto member = v.find(child.name);
        FW_TRY_STATUS(
            append_json(b.child(c), child, member == v.end() ? PlainJson(nullptr) : *member, path + "." + child.name));
      }
      return {};
    }
    case TypeId::Map: {
      if (!v.is_object()) return fail(path + ": expected an object");
      const auto& entries = type->children[0]->type;
      if (entries->id != TypeId::Struct || entries->children.size() < 2) return fail(path + ": unsupported map layout");
      b.begin_list();
      auto& eb = b.child(0);
      for (auto it = v.begin(); it != v.end(); ++it) {
        eb.append_struct_valid();
        // The key is handed on as a JSON string, so for an integer key the text 5 takes the text
        // conversion below and becomes the number 5.
        FW_TRY_STATUS(append_json(eb.child(0), *entries->children[0], PlainJson(it.key()), path + "." + it.key()));
        FW_TRY_STATUS(append_json(eb.child(1), *entries->children[1], it.value(), path + "." + it.key()));
      }
      b.end_list();
      return {};
    }
    default: {
      // Numbers and texts of the other types (bytes as their hexadecimal)
      // go through the text conversion.
      std::string text;
      // A string is taken without its quotes and a number in its JSON spelling, so 12.5 and "12.5"
      // reach the parser as the same text.
      if (v.is_string())
        text = v.get<std::string>();
      else if (v.is_number())
        text = v.dump();
      else
        return fail(path + ": expected a number or a string");
      auto one = parse_cell_text(text, type);
      if (!one) return fail(path + ": " + one.message());
      b.append_from(**one, 0);
      return {};
    }
  }
}

// An empty answer means there is no advice for the type; conversion_message then shows the
// parser's own error instead.
std::string conversion_hint(const col::DataType& t) {
  if (col::is_integer(t.id)) return "Enter a whole number within the column's range, with no separators.";
  if (col::is_floating(t.id)) return "Enter a decimal number, for example 12.5 or -3e4.";
  switch (t.id) {
    case TypeId::Boolean:
      return "Enter true or false.";
    case TypeId::Timestamp:
      return "Enter a timestamp as YYYY-MM-DD HH:MM:SS, optionally with a zone offset.";
    case TypeId::Date32:
    case TypeId::Date64:
      return "Enter a date as YYYY-MM-DD.";
    case TypeId::Time32:
    case TypeId::Time64:
      return "Enter a time as HH:MM:SS.";
    default:
      return "";
  }
}

// Whether a one-row interval fits the Parquet INTERVAL every interval
// column is read from: its time part in whole milliseconds, 0 to 2^32 - 1.
bool interval_fits_parquet(const col::ArrayData& a) {
  // Other types and nulls pass, so the caller can run this on whatever it has parsed.
  if (a.type->id != TypeId::Interval || a.type->interval != col::IntervalUnit::MonthDayNano || a.is_null(0))
    return true;
  int64_t nanos;
  // A month-day-nano value takes 16 bytes: 4 for months, 4 for days and 8 for nanoseconds, so the
  // time part starts at byte 8. memcpy reads it without asking for an aligned address.
  std::memcpy(&nanos, a.buffers[1]->data + a.offset * 16 + 8, 8);
  // 2000000 nanoseconds are 2 whole milliseconds and pass; 1500000 leave a remainder of 500000 and
  // do not.
  return nanos >= 0 && nanos % 1000000 == 0 && nanos / 1000000 <= int64_t{UINT32_MAX};
}

// Whether a time or timestamp text has digits below the column's unit.
bool finer_than_column(const col::DataType& t, const std::string& text) {
  if (t.id != TypeId::Timestamp && t.id != TypeId::Time32 && t.id != TypeId::Time64) return false;
  int64_t nanos = 0;
  if (t.id == TypeId::Timestamp) {
    int64_t seconds;
    bool offset;
    // Text that cannot be read here counts as not finer. The caller asks after its own parse has
    // succeeded, so this is not the place where bad text is reported.
    if (!col::parse_timestamp_text(text, &seconds, &nanos, &offset)) return false;
  } else if (!col::parse_time_text(text, &nanos)) {
    return false;
  }
  // The divisor is the length of one unit in nanoseconds: a millisecond column has 1000 units per
  // second, which gives 1000000. A fraction of .1234 is 123400000 nanoseconds and leaves 400000,
  // so it is finer; .123 leaves 0 and fits.
  return nanos % (1000000000 / col::units_per_second(t.unit)) != 0;
}

// Explains a parse that has already failed, from the most precise reason to the most general: the
// decimal's own problem, a narrow float out of range, the hint for the type, and last the parser's
// error.
std::string conversion_message(const col::Field& field, const std::string& text, const std::string& error) {
  const col::DataType& t = *field.type;
  const std::string type = t.to_string();
  if (col::is_decimal(t.id)) {
    // A decimal with precision 10 and scale 2 holds 8 digits before the point, so 123456789 is too
    // large for it. A scale above the precision makes this negative, and the message then says 0.
    const int digits_before = t.precision - t.scale;
    switch (col::decimal_problem(text, t.precision, t.scale, col::bit_width(t) / 8)) {
      case col::DecimalProblem::TooLarge:
        return "'" + text + "' is too large for column '" + field.name + "' (" + type + "): it holds at most " +
               std::to_string(std::max(digits_before, 0)) + " digit(s) before the decimal point.";
      case col::DecimalProblem::NotANumber:
        return "'" + text + "' is not a valid " + type + " for column '" + field.name +
               "'. Enter a decimal number, for example 12.5.";
      default:
        break;
    }
    return "'" + text + "' is not a valid " + type + " for column '" + field.name + "'. This column stores " +
           std::to_string(t.scale) +
           " decimal place(s); a value needing more would be rounded, so it is refused rather than quietly changed. (" +
           error + ")";
  }
  if (t.id == TypeId::Float32 || t.id == TypeId::Float16) {
    // If strtod reads the whole text as a finite double although the column's parse failed, the
    // text is taken for a number out of range: 1e39 fits a double but not a Float32. Text with
    // other characters left over falls through to the general hint.
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end && end != text.c_str() && *end == '\0' && std::isfinite(v))
      return "'" + text + "' is too large for column '" + field.name + "' (" + type +
             "): the largest value it holds is " + (t.id == TypeId::Float32 ? "about 3.4e38." : "65504.");
  }
  std::string hint = conversion_hint(t);
  if (!hint.empty()) return "'" + text + "' is not a valid " + type + " for column '" + field.name + "'. " + hint;
  return "'" + text + "' cannot be stored in column '" + field.name + "' (" + type + "): " + error;
}

}  // namespace

// A value of the right type is handed back as the same array. For another type a failed cast
// becomes an error that names both types, so the value is not stored in some other form.
Result<col::ArrayPtr> conform_parquet_value(const col::ArrayPtr& value, const col::TypePtr& type) {
  if (value->type->equals(*type)) return value;
  auto cast = col::cast(value, type, col::CastMode::Strict);
  if (!cast)
    return fail("That value is a " + value->type->to_string() + " and this column is a " + type->to_string() + ": " +
                cast.message());
  return *cast;
}

// Makes a one-row array and its display texts from what was typed: no text is null, nested columns
// take JSON, and other columns take plain text. Nothing is staged here, so a refused value leaves
// the existing edits as they were.
Result<StagedValue> parse_parquet_cell(const col::Field& field, const std::optional<std::string>& text) {
  const col::TypePtr& type = field.type;
  col::ArrayPtr value;
  if (!text) {
    if (!field.nullable) return fail("Column '" + field.name + "' is required and cannot be set to null.");
    value = col::make_null_array(type, 1);
  } else if (is_nested_type(col::value_type_of(*type))) {
    // The error of this first parse is the one the user sees. The second parse reads what this one
    // wrote out again and has exceptions turned off.
    auto doc = json::parse(*text);
    if (!doc) return fail("That is not valid JSON: " + doc.message());
    // Reparse as a plain document: members in ascending key order, so the
    // messages about one object come in that order.
    PlainJson parsed = PlainJson::parse(doc->value.dump(), nullptr, false);
    // check_json gathers all its complaints before anything is built, whereas append_json stops at
    // the first error; running it first lets the user correct several mistakes in one go.
    std::vector<std::string> messages;
    check_json(*type, parsed, field.name, messages);
    if (!messages.empty()) {
      std::string joined;
      for (size_t k = 0; k < messages.size(); ++k) joined += (k ? "\n" : "") + messages[k];
      return fail(joined);
    }
    // The slot is nullable whatever the column says. A JSON null thus gets through the builder,
    // and the check after these branches refuses it with a message that names the required column.
    col::Field slot{"c", type, true, {}};
    col::ArrayBuilder builder(type);
    auto added = append_json(builder, slot, parsed, field.name);
    if (!added) return fail("Cannot read that value as " + type->to_string() + ": " + added.message());
    FW_TRY(value, conform_parquet_value(builder.finish(), type));
  } else {
    auto parsed = parse_cell_text(*text, type);
    if (!parsed) return fail(conversion_message(field, *text, parsed.message()));
    value = *parsed;
    // This and the next check come after the parse because the parser can accept values that the
    // column cannot keep: the first looks at the parsed array, the second at the typed text, where
    // the extra digits can still be seen.
    if (!interval_fits_parquet(*value))
      return fail("'" + *text + "' cannot be stored in column '" + field.name +
                  "': a Parquet interval keeps whole milliseconds from 0 to 4294967295 after its months and days.");
    if (finer_than_column(*type, *text))
      return fail("'" + *text + "' has finer fractions of a second than column '" + field.name + "' (" +
                  type->to_string() + ") keeps; it would be rounded, so it is refused rather than quietly changed.");
  }
  // A staged value takes the place of exactly one row when it is spliced into a column, so any
  // other length would shift the rows after it.
  if (value->length != 1) return fail("That value produced more than one row.");
  // Catches text that turned into a null, such as a JSON null for a nested column. A missing text
  // was dealt with in the first branch.
  if (text && value->is_null(0) && !field.nullable)
    return fail("Column '" + field.name + "' is required, and that value read as null.");
  StagedValue staged;
  staged.text = text;
  staged.value = value;
  // The renderer may shorten a long value and says so in `truncated`. In that case the whole text
  // is fetched separately for `full`; otherwise `full` and `display` are the same.
  RenderedCells cells = render_arrow_cells(value, 0, 1);
  staged.display = cells.values.empty() ? std::nullopt : cells.values[0];
  staged.truncated = !cells.truncated.empty();
  if (staged.display) {
    if (staged.truncated) {
      auto whole = col::value_text(value, 0);
      if (whole && !viewer::is_valid_utf8(*whole)) whole = viewer::utf8_lossy(*whole);
      // Falls back to the shortened text, so `full` has a value whenever `display` has one.
      staged.full = whole ? whole : staged.display;
    } else {
      staged.full = staged.display;
    }
  }
  return staged;
}

// ---- editors --------------------------------------------------------------------------------

namespace {

// The editable text of value i: nested values as indented JSON, others as
// their whole display text; none for a null.
std::optional<std::string> editable_text(const col::ArrayPtr& array, int64_t i) {
  if (array->is_null(i)) return std::nullopt;
  if (is_nested_type(col::value_type_of(*array->type))) {
    PlainJson v = arrow_value_json(*array, i);
    if (v.is_null()) return std::nullopt;
    // Indents by two spaces, keeps characters outside ASCII as they are, and replaces invalid
    // UTF-8 where the default would throw.
    return v.dump(2, ' ', false, PlainJson::error_handler_t::replace);
  }
  // Bytes are offered as the hexadecimal the grid shows, which is what a
  // binary cell takes back.
  auto text = col::value_text(array, i);
  if (text && !viewer::is_valid_utf8(*text)) text = viewer::utf8_lossy(*text);
  return text;
}

// Keeps a missing text apart from an empty one: the first becomes JSON null, the second an empty
// string.
OrderedJson optional_text(const std::optional<std::string>& s) { return s ? OrderedJson(*s) : OrderedJson(nullptr); }

}  // namespace

Result<OrderedJson> parquet_cell_editor_text(const col::Field& field, uint64_t row, uint64_t column,
                                             const std::optional<col::ArrayPtr>& cell, const EditState& edits) {
  std::optional<std::string> original;
  try {
    // A cell that was not read, or an array without rows, leaves `original` unset, and the record
    // then shows null. Writing out a very large or deep value can throw, which is turned into a
    // message that offers another way to edit.
    if (cell && *cell && (*cell)->length > 0) original = editable_text(*cell, 0);
  } catch (const std::exception&) {
    return fail(
        "Cannot render that value as JSON: it is too large or too deep for the editor. Enter the new value in full "
        "instead.");
  }
  auto staged = edits.staged.find({row, column});
  bool is_staged = staged != edits.staged.end();
  OrderedJson j;
  j["row"] = row;
  j["column"] = column;
  j["name"] = field.name;
  j["dataType"] = field.type->to_string();
  j["family"] = col::arrow_type_family(*field.type);
  j["nullable"] = field.nullable;
  j["nested"] = is_nested_type(col::value_type_of(*field.type));
  // Shows staged text as it was typed, not in its display form. A staged null has no text and
  // looks like a null from the file here; `staged` tells them apart.
  j["value"] = optional_text(is_staged ? staged->second.text : original);
  j["original"] = optional_text(original);
  j["staged"] = is_staged;
  return j;
}

// Gives the row twice: `fields` with one record per column, in the form of the single-cell editor,
// and `json` with the whole row after its staged edits.
Result<OrderedJson> parquet_row_editor_json(const col::Schema& schema, uint64_t row,
                                            const std::optional<col::RecordBatch>& batch, const EditState& edits) {
  OrderedJson fields = OrderedJson::array();
  for (size_t c = 0; c < schema.fields.size(); ++c) {
    std::optional<col::ArrayPtr> cell;
    // With no row read, or fewer columns in the batch than in the schema, the cell stays unset and
    // its original shows as null; the column still gets its record.
    if (batch && batch->num_rows > 0 && c < batch->columns.size()) cell = col::slice(batch->columns[c], 0, 1);
    FW_TRY(auto f, parquet_cell_editor_text(*schema.fields[c], row, c, cell, edits));
    fields.push_back(std::move(f));
  }
  std::string json = "{}";
  if (batch && batch->num_rows > 0) {
    // Staged cells are keyed by their row in the file, so the one-row slice is passed together
    // with `row` as the number of its first row.
    FW_TRY(auto edited, apply_parquet_edits(batch->slice(0, 1), row, edits));
    try {
      PlainJson obj = PlainJson::object();  // keys in ascending byte order; a repeated name keeps one key
      for (size_t c = 0; c < edited.columns.size() && c < edited.schema->fields.size(); ++c)
        obj[edited.schema->fields[c]->name] = arrow_value_json(*edited.columns[c], 0);
      json = obj.dump(2, ' ', false, PlainJson::error_handler_t::replace);
    } catch (const std::exception&) {
      return fail(
          "Cannot render this row as JSON: a value in it is too large or too deep. Edit its cells one by one instead.");
    }
  }
  OrderedJson j;
  j["row"] = row;
  j["fields"] = std::move(fields);
  j["json"] = json;
  return j;
}

// ---- applying -------------------------------------------------------------------------------

Result<col::RecordBatch> apply_parquet_edits(const col::RecordBatch& batch, uint64_t first_row,
                                             const EditState& edits) {
  // Without staged cells, or without rows, the batch is handed back as it came. Deletion marks are
  // not applied in this function.
  if (edits.staged.empty() || batch.num_rows <= 0) return batch;
  const uint64_t end_row = first_row + static_cast<uint64_t>(batch.num_rows);
  // Staged cells of these rows, by column, in row order.
  std::map<uint64_t, std::vector<std::pair<int64_t, const StagedValue*>>> by_column;
  // The map is ordered by row and then column, so lower_bound goes straight to the first staged
  // cell of this batch and the loop ends at its last row. In a batch of rows 100 to 149, a cell
  // staged in row 120 gets index 20.
  for (auto it = edits.staged.lower_bound({first_row, 0}); it != edits.staged.end() && it->first.first < end_row; ++it)
    by_column[it->first.second].emplace_back(static_cast<int64_t>(it->first.first - first_row), &it->second);
  if (by_column.empty()) return batch;
  // Columns without edits are shared with the input, not copied. The old arrays are read from
  // `batch`, which stays unchanged while `out` gets the new ones.
  col::RecordBatch out = batch;
  for (auto& [column, cells] : by_column) {
    if (column >= out.columns.size()) continue;
    const col::ArrayPtr& old = batch.columns[static_cast<size_t>(column)];
    std::vector<col::ArrayPtr> parts;
    // The first row of the old column not yet carried over. Each staged cell adds the untouched
    // stretch before it and then its own value: with 5 rows and edits at 1 and 3, the parts are
    // old 0, new 1, old 2, new 3 and old 4.
    int64_t pos = 0;
    for (auto& [index, staged] : cells) {
      if (index >= old->length || index < pos) continue;
      col::ArrayPtr staged_value = staged->value;
      // A rewrite reads INT96 columns as their stored bytes; an edited
      // timestamp takes the same form.
      if (old->type->id == TypeId::FixedSizeBinary && old->type->byte_width == 12 &&
          staged_value->type->id == TypeId::Timestamp) {
        FW_TRY(staged_value, timestamps_as_int96(staged_value));
      }
      // The batch may hold the column in another type than the value was parsed for, and the parts
      // must share one type to be joined.
      FW_TRY(auto value, conform_parquet_value(staged_value, old->type));
      if (index > pos) parts.push_back(col::slice(old, pos, index - pos));
      parts.push_back(col::slice(value, 0, 1));
      pos = index + 1;
    }
    if (pos < old->length) parts.push_back(col::slice(old, pos, old->length - pos));
    auto joined = col::concatenate(parts);
    if (!joined) return fail("Cannot apply staged edits: " + joined.message());
    // Columns of a batch are matched by position, so one of a different length would put values
    // beside the wrong rows; this stops before such a batch can be returned.
    if ((*joined)->length != old->length) return fail("Cannot apply staged edits: the column changed length");
    out.columns[static_cast<size_t>(column)] = *joined;
  }
  return out;
}

// ---- records --------------------------------------------------------------------------------

OrderedJson edit_status_json(const EditCounts& c) {
  OrderedJson j;
  j["cells"] = c.cells;
  j["rows"] = c.rows;
  j["deleted"] = c.deleted;
  j["bytes"] = c.bytes;
  j["readOnly"] = c.read_only;
  return j;
}

// The same record answers a newly staged cell and fills the list of edited cells, so both can be
// read in one way. A value without display text is sent as null.
OrderedJson edited_cell_json(uint64_t row, uint64_t column, const std::optional<std::string>& display) {
  OrderedJson j;
  j["row"] = row;
  j["column"] = column;
  j["value"] = optional_text(display);
  return j;
}

}  // namespace fw::parquet
