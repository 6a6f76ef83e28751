#pragma once
// The choice types that tool arguments share: the hash algorithm of
// `hash_file` and the passphrase options of `generate_passphrase`. Each is
// written by the name of its value, as a string or as an object whose one
// key is the name and holds null; each is defined once under "$defs".
#include <array>
#include <string>
#include <string_view>

#include "mcp/params/record.hpp"
#include "nettools/hash_tools.hpp"
#include "vault/generators.hpp"

namespace fw::mcp::params {

namespace detail {

// The position of the value's name among `names`, or the reader's failure.
template <size_t N>
size_t read_choice(const Json& v, const std::array<std::string_view, N>& names) {
  std::string text;
  if (v.is_object()) {
    if (v.size() != 1) json::invalid_value(v, "map with a single key");
    auto it = v.begin();
    text = it.key();
    for (size_t i = 0; i < N; ++i)
      if (names[i] == text && !it.value().is_null()) json::invalid_type(it.value(), "unit");
  } else if (v.is_string()) {
    text = v.get<std::string>();
  } else {
    json::invalid_type(v, "string or map");
  }
  for (size_t i = 0; i < N; ++i)
    if (names[i] == text) return i;
  std::string expected = "one of ";
  for (size_t i = 0; i < N; ++i) expected += (i ? ", `" : "`") + std::string(names[i]) + "`";
  json::custom("unknown variant `" + text + "`, expected " + expected);
}

template <size_t N>
Schema string_enum(const std::array<std::string_view, N>& names, size_t count = N) {
  Schema list = Schema::array();
  for (size_t i = 0; i < count; ++i) list.push_back(names[i]);
  return {{"type", "string"}, {"enum", std::move(list)}};
}

}  // namespace detail

// A choice type over an enum whose values come in the order of `Names`.
template <class E, const std::array<std::string_view, 3>& Names, const char* Name>
struct PassphraseChoice {
  using type = E;
  static constexpr std::string_view kName = Name;
  static type read(const Json& v) { return static_cast<E>(detail::read_choice(v, Names)); }
  static Json write(type v) { return std::string(Names[static_cast<size_t>(v)]); }
  static Schema definition(Defs&) { return detail::string_enum(Names); }
};

inline constexpr std::array<std::string_view, 3> kPlaceNames = {"none", "end", "anywhere"};
inline constexpr std::array<std::string_view, 3> kCapitalsNames = {"none", "first", "random"};
inline constexpr char kPlaceName[] = "Place";
inline constexpr char kCapitalsName[] = "Capitals";

using PlaceChoice = PassphraseChoice<vault::Place, kPlaceNames, kPlaceName>;
using CapitalsChoice = PassphraseChoice<vault::Capitals, kCapitalsNames, kCapitalsName>;

struct HashAlgorithmChoice {
  using type = nettools::HashAlgorithm;
  static constexpr std::string_view kName = "HashAlgorithm";
  static constexpr std::array<std::string_view, 6> kNames = {"md5", "sha1", "sha256", "sha384", "sha512", "crc32"};
  static type read(const Json& v) { return static_cast<type>(detail::read_choice(v, kNames)); }
  static Json write(type v) { return std::string(kNames[static_cast<size_t>(v)]); }
  static Schema definition(Defs&) {
    Schema crc = {{"type", "string"},
                  {"const", "crc32"},
                  {"description", "A checksum, not a hash: it has no HMAC form and is skipped when a key is given."}};
    return {{"oneOf", Schema::array({detail::string_enum(kNames, 5), std::move(crc)})}};
  }
};

}  // namespace fw::mcp::params
