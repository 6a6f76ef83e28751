// Display texts and families of Arrow types given in the C data
// interface's format strings.
#include <string>
#include <string_view>

#include "columnar/c_data.hpp"
#include "sql/sql_values.hpp"

namespace fw::sql {

namespace {

// An unrecognised unit letter becomes "?", so the caller still gets a complete text such as
// "duration[?]" instead of a failure.
std::string_view time_unit(char c) {
  switch (c) {
    case 's':
      return "s";
    case 'm':
      return "ms";
    case 'u':
      return "us";
    case 'n':
      return "ns";
    default:
      return "?";
  }
}

// Writes one child as "name: type" and calls back into arrow_type_text, so nested types unfold
// recursively. A null name is written as empty. Nullability is shown only by its absence: name
// "a", format "i" and flags 0 give "a: int32 not null".
std::string field_text(const ArrowSchema& s) {
  std::string out = s.name ? s.name : "";
  out += ": ";
  out += arrow_type_text(s);
  if (!(s.flags & ARROW_FLAG_NULLABLE)) out += " not null";
  return out;
}

// Zero children give an empty text, which arrow_type_text shows as "struct<>". The children array
// must hold n_children valid pointers, since each one is dereferenced.
std::string children_text(const ArrowSchema& s) {
  std::string out;
  for (int64_t i = 0; i < s.n_children; ++i) {
    if (i) out += ", ";
    out += field_text(*s.children[i]);
  }
  return out;
}

}  // namespace

// Matches whole format strings first and prefixes for the parameterised types; a null format
// counts as empty. List, map and run-end branches check the child count before touching children,
// and a mismatch falls through to the last branch, which returns the format string itself. A
// dictionary is wrapped around the finished text at the end.
std::string arrow_type_text(const ArrowSchema& s) {
  std::string_view f = s.format ? s.format : "";
  std::string base;
  if (f == "n")
    base = "null";
  else if (f == "b")
    base = "bool";
  else if (f == "c")
    base = "int8";
  else if (f == "C")
    base = "uint8";
  else if (f == "s")
    base = "int16";
  else if (f == "S")
    base = "uint16";
  else if (f == "i")
    base = "int32";
  else if (f == "I")
    base = "uint32";
  else if (f == "l")
    base = "int64";
  else if (f == "L")
    base = "uint64";
  else if (f == "e")
    base = "halffloat";
  else if (f == "f")
    base = "float";
  else if (f == "g")
    base = "double";
  else if (f == "z")
    base = "binary";
  else if (f == "Z")
    base = "large_binary";
  else if (f == "vz")
    base = "binary_view";
  else if (f == "u")
    base = "string";
  else if (f == "U")
    base = "large_string";
  else if (f == "vu")
    base = "string_view";
  else if (f == "tdD")
    base = "date32[day]";
  else if (f == "tdm")
    base = "date64[ms]";
  else if (f.size() == 3 && f.substr(0, 2) == "tt")
    base = std::string(f[2] == 's' || f[2] == 'm' ? "time32[" : "time64[") + std::string(time_unit(f[2])) + "]";
  else if (f.size() >= 4 && f.substr(0, 2) == "ts" && f[3] == ':') {
    // "tsu:UTC" gives "timestamp[us, tz=UTC]". With nothing after the colon, as in "tsu:", the
    // zone part is left out.
    base = "timestamp[" + std::string(time_unit(f[2]));
    if (f.size() > 4) base += ", tz=" + std::string(f.substr(4));
    base += "]";
  } else if (f.size() == 3 && f.substr(0, 2) == "tD")
    base = "duration[" + std::string(time_unit(f[2])) + "]";
  else if (f == "tiM")
    base = "month_interval";
  else if (f == "tiD")
    base = "day_time_interval";
  else if (f == "tin")
    base = "month_day_nano_interval";
  else if (f.substr(0, 2) == "d:") {
    // Splits "precision,scale[,bits]" at the commas, with a missing width read as 128: "d:10,2"
    // gives "decimal128(10, 2)" and "d:10,2,256" gives "decimal256(10, 2)".
    std::string_view rest = f.substr(2);
    std::string_view p = rest.substr(0, rest.find(','));
    rest = rest.find(',') == std::string_view::npos ? "" : rest.substr(rest.find(',') + 1);
    std::string_view sc = rest.substr(0, rest.find(','));
    std::string_view bits = rest.find(',') == std::string_view::npos ? "128" : rest.substr(rest.find(',') + 1);
    base = "decimal" + std::string(bits) + "(" + std::string(p) + ", " + std::string(sc) + ")";
  } else if (f.substr(0, 2) == "w:")
    base = "fixed_size_binary[" + std::string(f.substr(2)) + "]";
  else if (f == "+l" && s.n_children == 1)
    base = "list<" + field_text(*s.children[0]) + ">";
  else if (f == "+L" && s.n_children == 1)
    base = "large_list<" + field_text(*s.children[0]) + ">";
  else if (f == "+vl" && s.n_children == 1)
    base = "list_view<" + field_text(*s.children[0]) + ">";
  else if (f == "+vL" && s.n_children == 1)
    base = "large_list_view<" + field_text(*s.children[0]) + ">";
  else if (f.substr(0, 3) == "+w:" && s.n_children == 1)
    base = "fixed_size_list<" + field_text(*s.children[0]) + ">[" + std::string(f.substr(3)) + "]";
  else if (f == "+s")
    base = "struct<" + children_text(s) + ">";
  else if (f == "+m" && s.n_children == 1 && s.children[0]->n_children == 2) {
    // A map's single child is the entries struct; its two children are the key and the value,
    // shown by type alone without their names.
    const ArrowSchema& entries = *s.children[0];
    base = "map<" + arrow_type_text(*entries.children[0]) + ", " + arrow_type_text(*entries.children[1]);
    if (s.flags & ARROW_FLAG_MAP_KEYS_SORTED) base += ", keys_sorted";
    base += ">";
  } else if (f.substr(0, 3) == "+ud" || f.substr(0, 3) == "+us") {
    // Skips the four characters "+ud:" or "+us:" to reach the comma-separated type ids.
    std::string_view ids = f.size() > 4 ? f.substr(4) : "";
    base = std::string(f[2] == 'd' ? "dense_union<" : "sparse_union<");
    for (int64_t i = 0; i < s.n_children; ++i) {
      if (i) base += ", ";
      // Takes one id off the front of the list per child. When the list runs out, the child's
      // position stands in: "+ud:5" with two children labels them 5 and 1.
      std::string_view id = ids.substr(0, ids.find(','));
      ids = ids.find(',') == std::string_view::npos ? "" : ids.substr(ids.find(',') + 1);
      base += field_text(*s.children[i]) + "=" + std::string(id.empty() ? std::to_string(i) : std::string(id));
    }
    base += ">";
  } else if (f == "+r" && s.n_children == 2) {
    base = "run_end_encoded<run_ends: " + arrow_type_text(*s.children[0]) +
           ", values: " + arrow_type_text(*s.children[1]) + ">";
  } else
    base = std::string(f);
  // For a dictionary-encoded field the format describes the indices and the dictionary schema
  // describes the values. Format "i" with a "u" dictionary gives "dictionary<values=string,
  // indices=int32, ordered=0>".
  if (s.dictionary) {
    return "dictionary<values=" + arrow_type_text(*s.dictionary) + ", indices=" + base +
           ", ordered=" + ((s.flags & ARROW_FLAG_DICTIONARY_ORDERED) ? "1" : "0") + ">";
  }
  return base;
}

// Sorts a type by the values it stands for, so dictionary and run-end encodings are looked through
// recursively before the format is judged.
std::string arrow_type_family(const ArrowSchema& s) {
  if (s.dictionary) return arrow_type_family(*s.dictionary);
  std::string_view f = s.format ? s.format : "";
  // Has to come before the general '+' test below, which would call a run-end encoded column
  // "nested".
  if (f == "+r" && s.n_children == 2) return arrow_type_family(*s.children[1]);
  if (f == "n") return "null";
  if (f == "b") return "boolean";
  if (f.size() == 1 && std::string_view("cCsSiIlL").find(f[0]) != std::string_view::npos) return "integer";
  if (f == "e" || f == "f" || f == "g") return "float";
  if (!f.empty() && f[0] == 't') return "temporal";
  if (f == "u" || f == "U" || f == "vu") return "string";
  if (f.substr(0, 2) == "d:") return "decimal";
  if (!f.empty() && f[0] == '+') return "nested";
  // Takes what is left: the binary formats, fixed-size binary, and also an empty or unknown
  // format.
  return "binary";
}

}  // namespace fw::sql
