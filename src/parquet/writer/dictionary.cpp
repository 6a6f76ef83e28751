// Dictionary building: the distinct values of a column chunk and each
// value's index among them.
#include <algorithm>
#include <cstring>

#include "parquet/column_reader.hpp"
#include "parquet/writer/internal.hpp"

namespace fw::parquet::detail {

namespace {

// Turns a chunk's values into a dictionary of distinct values plus one index per value, and
// estimates whether that beats plain storage. The untemplated `build_dictionary` picks a builder
// by width: 4- and 8-byte values go to a table holding the values themselves, the rest to one
// holding hash tags that are checked against `dict`. Both probe linearly, stay at most half full
// and stop at the byte limit. `slots` and `cap_hint` carry over between calls, but the table is
// zeroed each time. `dictionary_pays` needs the dictionary of a build that finished.
inline uint64_t mix64(uint64_t x) {
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ull;
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ull;
  x ^= x >> 32;
  return x;
}

// The length goes into the seed because the tail is padded with zeros: "a" and "a\0" load the same
// word and differ only through `n`. The result depends on the machine's byte order, so it serves
// for lookups in memory only.
inline uint64_t hash_bytes(const char* p, size_t n) {
  uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0x9fb21c651e98df25ull;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * 0x9fb21c651e98df25ull;
  }
  return mix64(h);
}

// Gives every value of `v` its position in `dict`, the distinct values in
// order of first appearance. `slots` is an open-addressing table of (hash
// tag << 32 | position + 1), kept by the caller so its memory is reused from
// chunk to chunk; the values themselves live only in `dict`. False once the
// dictionary passes `limit` bytes (PLAIN then). W: the fixed width when it is
// 4 or 8 bytes, 0 for other fixed widths, -1 for byte arrays.
template <int W>
bool build_dictionary(const ValueBuffer& v, int64_t limit, ValueBuffer& dict, std::vector<uint32_t>& indices,
                      std::vector<uint64_t>& slots, size_t& cap_hint) {
  const size_t width = static_cast<size_t>(v.width);
  // `cap` must be a power of two for `mask` to work, so `cap_hint` has to be 0 or a size left by
  // an earlier call. `dict` must come in empty: positions are taken from its count, while the
  // table starts with no entries.
  size_t cap = std::max<size_t>(4096, cap_hint);
  auto done = [&](bool fits) {
    cap_hint = cap;
    return fits;
  };
  slots.assign(cap, 0);
  size_t mask = cap - 1, used = 0;
  int64_t dict_bytes = 0;
  indices.resize(static_cast<size_t>(v.count));
  // The value that crosses the limit is appended before the check, hence room for one more.
  if constexpr (W >= 0)
    dict.fixed.reserve(std::min<size_t>(v.fixed.size(), static_cast<size_t>(limit) + width));
  else
    dict.bytes.reserve(std::min<size_t>(v.bytes.size(), static_cast<size_t>(limit)));
  const uint8_t* fixed = v.fixed.data();
  for (int64_t i = 0; i < v.count; ++i) {
    std::string_view s;
    uint64_t h;
    uint64_t word = 0;
    if constexpr (W == 4 || W == 8) {
      std::memcpy(&word, fixed + i * W, W);
      h = mix64(word);
    } else if constexpr (W == 0) {
      s = {reinterpret_cast<const char*>(fixed) + static_cast<size_t>(i) * width, width};
      h = hash_bytes(s.data(), s.size());
    } else {
      s = v.bytes_at(i);
      h = hash_bytes(s.data(), s.size());
    }
    // The slot position comes from the tag's low bits, so a stored tag is enough to re-place an
    // entry. Tag 0x1005 sits at slot 5 of 4096 and moves to slot 4101 of 8192.
    const uint32_t tag = static_cast<uint32_t>(h >> 32);
    size_t pos = tag & mask;
    for (;;) {
      uint64_t slot = slots[pos];
      if (slot == 0) break;
      // Equal tags may belong to different values, so the bytes decide; unequal tags spare the
      // look into `dict`.
      if (static_cast<uint32_t>(slot >> 32) == tag) {
        uint32_t k = static_cast<uint32_t>(slot) - 1;
        bool same;
        if constexpr (W == 4 || W == 8) {
          uint64_t have = 0;
          std::memcpy(&have, dict.fixed.data() + static_cast<size_t>(k) * W, W);
          same = have == word;
        } else if constexpr (W == 0) {
          same = std::memcmp(dict.fixed.data() + static_cast<size_t>(k) * width, s.data(), width) == 0;
        } else {
          same = dict.bytes_at(k) == s;
        }
        if (same) break;
      }
      pos = (pos + 1) & mask;
    }
    // The probe ends at a match or at the empty slot where a new value belongs; a filled slot here
    // means a match.
    if (slots[pos] != 0) {
      indices[static_cast<size_t>(i)] = static_cast<uint32_t>(slots[pos]) - 1;
      continue;
    }
    const uint32_t k = static_cast<uint32_t>(dict.count);
    if constexpr (W == 4 || W == 8) {
      put_fixed(dict, &word, W);
      dict_bytes += W;
    } else if constexpr (W == 0) {
      put_fixed(dict, s.data(), width);
      dict_bytes += static_cast<int64_t>(width);
    } else {
      dict.append_bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
      // The 4 is the length prefix of a plainly stored byte array. With a limit of 10, "abc"
      // counts 7 and "de" brings it to 13, so the build stops. `dict` then holds the crossing
      // value too, and `indices` is filled only up to the value before it.
      dict_bytes += static_cast<int64_t>(s.size()) + 4;
    }
    if (dict_bytes > limit) return done(false);
    slots[pos] = (static_cast<uint64_t>(tag) << 32) | (static_cast<uint64_t>(k) + 1);
    indices[static_cast<size_t>(i)] = k;
    // At most half full, the table always has an empty slot to end a probe. The 2049th distinct
    // value doubles 4096 slots.
    if (++used * 2 > cap) {
      // Grow by re-placing the tags; the values need no second hash.
      std::vector<uint64_t> old(cap * 2, 0);
      old.swap(slots);
      cap *= 2;
      mask = cap - 1;
      for (uint64_t e : old) {
        if (e == 0) continue;
        size_t p = static_cast<uint32_t>(e >> 32) & mask;
        while (slots[p] != 0) p = (p + 1) & mask;
        slots[p] = e;
      }
    }
  }
  return done(true);
}

// The same for 4- and 8-byte values, with each value kept in its slot next
// to its position so a probe touches one place: 4-byte values share a word
// with the position, 8-byte values take two words.
template <int W>
bool build_word_dictionary(const ValueBuffer& v, int64_t limit, ValueBuffer& dict, std::vector<uint32_t>& indices,
                           std::vector<uint64_t>& slots, size_t& cap_hint) {
  constexpr size_t kWords = W == 4 ? 1 : 2;
  size_t cap = std::max<size_t>(4096, cap_hint);
  auto done = [&](bool fits) {
    cap_hint = cap;
    return fits;
  };
  slots.assign(cap * kWords, 0);
  size_t mask = cap - 1, used = 0;
  int64_t dict_bytes = 0;
  indices.resize(static_cast<size_t>(v.count));
  dict.fixed.reserve(std::min<size_t>(v.fixed.size(), static_cast<size_t>(limit) + W));
  const uint8_t* fixed = v.fixed.data();
  // Slots here keep the value and not its hash, so growing has to call this again for each entry.
  auto place = [](uint64_t word) { return static_cast<size_t>(mix64(word) >> 32); };
  for (int64_t i = 0; i < v.count; ++i) {
    // Cleared first so that a 4-byte value leaves the upper half zero, as the comparison with
    // `slot >> 32` expects. Values are compared by their bits: 0.0 and -0.0 get separate entries,
    // and NaNs with the same bits share one.
    uint64_t word = 0;
    std::memcpy(&word, fixed + i * W, W);
    size_t pos = place(word) & mask;
    uint32_t found = 0;  // position + 1
    for (;;) {
      if constexpr (W == 4) {
        uint64_t slot = slots[pos];
        if (slot == 0) break;
        if ((slot >> 32) == word) {
          found = static_cast<uint32_t>(slot);
          break;
        }
      } else {
        uint64_t k1 = slots[2 * pos + 1];
        // Emptiness is read from the position word, since the value word may itself be 0.
        if (k1 == 0) break;
        if (slots[2 * pos] == word) {
          found = static_cast<uint32_t>(k1);
          break;
        }
      }
      pos = (pos + 1) & mask;
    }
    if (found) {
      indices[static_cast<size_t>(i)] = found - 1;
      continue;
    }
    const uint32_t k = static_cast<uint32_t>(dict.count);
    put_fixed(dict, &word, W);
    dict_bytes += W;
    if (dict_bytes > limit) return done(false);
    if constexpr (W == 4) {
      // Value 7 at position 2 becomes 0x0000000700000003. The added 1 keeps value 0 at position 0
      // from looking like an empty slot.
      slots[pos] = (word << 32) | (static_cast<uint64_t>(k) + 1);
    } else {
      slots[2 * pos] = word;
      slots[2 * pos + 1] = static_cast<uint64_t>(k) + 1;
    }
    indices[static_cast<size_t>(i)] = k;
    if (++used * 2 > cap) {
      std::vector<uint64_t> old(cap * 2 * kWords, 0);
      old.swap(slots);
      size_t old_cap = cap;
      cap *= 2;
      mask = cap - 1;
      // The entries are distinct already, so each takes the first empty slot without any
      // comparison.
      for (size_t e = 0; e < old_cap; ++e) {
        uint64_t value = W == 4 ? old[e] >> 32 : old[2 * e];
        uint64_t k1 = W == 4 ? (old[e] & 0xffffffffull) : old[2 * e + 1];
        if (k1 == 0) continue;
        size_t p = place(value) & mask;
        if constexpr (W == 4) {
          while (slots[p] != 0) p = (p + 1) & mask;
          slots[p] = old[e];
        } else {
          while (slots[2 * p + 1] != 0) p = (p + 1) & mask;
          slots[2 * p] = value;
          slots[2 * p + 1] = k1;
        }
      }
    }
  }
  return done(true);
}

}  // namespace

bool dictionary_pays(const ValueBuffer& values, const ValueBuffer& dict, PhysicalType type) {
  auto plain_bytes = [type](const ValueBuffer& b) {
    if (type == PhysicalType::BYTE_ARRAY)
      return static_cast<double>(b.bytes.size()) + 4.0 * static_cast<double>(b.count);
    return static_cast<double>(b.fixed.size());
  };
  // The largest index sets the width, taken as at least 1 so that a single-value dictionary still
  // counts one bit per index. For 1000 8-byte values with 5 distinct, indices reach 4 and need 3
  // bits: 40 + 375 = 415 bytes against 8000. Page headers and run lengths are left out, and a tie
  // goes to plain.
  const int bits = bit_width_for(static_cast<int>(std::max<int64_t>(dict.count - 1, 1)));
  const double indices = static_cast<double>(values.count) * bits / 8.0;
  return plain_bytes(dict) + indices < plain_bytes(values);
}

bool build_dictionary(const ValueBuffer& v, int64_t limit, ValueBuffer& dict, std::vector<uint32_t>& indices,
                      std::vector<uint64_t>& slots, size_t& cap_hint) {
  // Widths such as 12 take the tag table with fixed-size entries; a width of 0 or less means byte
  // arrays.
  if (v.width == 4) return build_word_dictionary<4>(v, limit, dict, indices, slots, cap_hint);
  if (v.width == 8) return build_word_dictionary<8>(v, limit, dict, indices, slots, cap_hint);
  if (v.width > 0) return build_dictionary<0>(v, limit, dict, indices, slots, cap_hint);
  return build_dictionary<-1>(v, limit, dict, indices, slots, cap_hint);
}

}  // namespace fw::parquet::detail
