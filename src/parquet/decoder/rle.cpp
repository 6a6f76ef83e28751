// The RLE / bit-packed hybrid of levels, dictionary indices and booleans.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "parquet/decoder/bit_reading.hpp"
#include "parquet/encoding.hpp"

namespace fw::parquet {

using decoder::read_bits;
using decoder::read_uleb;

// ---- RLE / bit-packed hybrid ----------------------------------------------------

void RleDecoder::reset(const uint8_t* data, size_t size, int bit_width) {
  p_ = data;
  end_ = data + size;
  bit_width_ = bit_width;
  repeat_left_ = packed_left_ = 0;
  failed_ = bit_width < 0 || bit_width > 32;
}

bool RleDecoder::next_run() {
  // Runs of zero values are skipped in a loop, never by recursion: a page of
  // such runs is as long as its data.
  while (!failed_ && p_ < end_) {
    uint64_t header;
    if (!read_uleb(p_, end_, &header)) {
      failed_ = true;
      return false;
    }
    if (header & 1) {
      uint64_t groups = header >> 1;
      uint64_t avail = static_cast<uint64_t>(end_ - p_);
      uint64_t bytes = groups > avail ? UINT64_MAX : groups * static_cast<uint64_t>(bit_width_);
      uint64_t values = groups * 8;
      if (bytes > avail) {
        // A final run cut short: take the values that are there.
        values = bit_width_ ? (avail * 8) / static_cast<uint64_t>(bit_width_) : values;
        bytes = avail;
      }
      packed_ = p_;
      packed_bit_ = 0;
      packed_left_ = values;
      p_ += bytes;
      if (values > 0) return true;
      continue;
    }
    uint64_t count = header >> 1;
    int nbytes = (bit_width_ + 7) / 8;
    if (end_ - p_ < nbytes) {
      failed_ = true;
      return false;
    }
    uint32_t v = 0;
    for (int k = 0; k < nbytes; ++k) v |= static_cast<uint32_t>(p_[k]) << (8 * k);
    p_ += nbytes;
    repeat_value_ = v;
    repeat_left_ = count;
    if (count > 0) return true;
  }
  return false;
}

namespace {

// Unpacks `groups` groups of 8 values of W bits from `p` (W bytes each);
// 8 bytes must be readable from the start of the last group's last value.
template <int W, class T>
void unpack_groups(const uint8_t* p, T* dst, int64_t groups) {
  constexpr uint64_t mask = (uint64_t{1} << W) - 1;
  for (int64_t g = 0; g < groups; ++g, p += W, dst += 8) {
    for (int j = 0; j < 8; ++j) {
      uint64_t word;
      std::memcpy(&word, p + (j * W) / 8, 8);
      dst[j] = static_cast<T>((word >> ((j * W) % 8)) & mask);
    }
  }
}

template <class T, int... W>
constexpr std::array<void (*)(const uint8_t*, T*, int64_t), 33> unpack_table(std::integer_sequence<int, W...>) {
  return {nullptr, &unpack_groups<W + 1, T>...};
}

// By bit width, 1 to 32.
template <class T>
constexpr auto kUnpackGroups = unpack_table<T>(std::make_integer_sequence<int, 32>{});

}  // namespace

template <class T>
int64_t RleDecoder::get_impl(T* out, int64_t n) {
  int64_t done = 0;
  while (done < n) {
    if (repeat_left_ == 0 && packed_left_ == 0 && !next_run()) break;
    if (repeat_left_ > 0) {
      int64_t k = static_cast<int64_t>(std::min<uint64_t>(repeat_left_, static_cast<uint64_t>(n - done)));
      std::fill(out + done, out + done + k, static_cast<T>(repeat_value_));
      done += k;
      repeat_left_ -= static_cast<uint64_t>(k);
    } else {
      int64_t k = static_cast<int64_t>(std::min<uint64_t>(packed_left_, static_cast<uint64_t>(n - done)));
      const size_t size = static_cast<size_t>(p_ - packed_);
      const int w = bit_width_;
      T* dst = out + done;
      int64_t i = 0;
      if (w > 0 && w <= 32) {
        // While 8 bytes can be loaded, every value is one unaligned load,
        // a shift and a mask (a value of 32 bits or less never spans more);
        // whole groups of 8 values (w bytes) go through a loop unrolled
        // for their width.
        const uint64_t mask = (uint64_t{1} << w) - 1;
        uint64_t bit = packed_bit_;
        auto one = [&] {
          uint64_t word;
          std::memcpy(&word, packed_ + (bit >> 3), 8);
          dst[i] = static_cast<T>((word >> (bit & 7)) & mask);
          ++i;
          bit += static_cast<uint64_t>(w);
        };
        const uint64_t group_bits = 8 * static_cast<uint64_t>(w);
        while (i < k && bit % group_bits != 0 && (bit >> 3) + 8 <= size) one();
        if (bit % group_bits == 0) {
          const uint64_t byte = bit >> 3;
          // The last group's last load reaches 8 bytes past its start.
          const uint64_t room = size >= byte + 8 ? (size - byte - 8) / static_cast<uint64_t>(w) : 0;
          const int64_t groups = std::min<int64_t>((k - i) / 8, static_cast<int64_t>(room));
          if (groups > 0) {
            kUnpackGroups<T>[w](packed_ + byte, dst + i, groups);
            i += groups * 8;
            bit += static_cast<uint64_t>(groups) * group_bits;
          }
        }
        while (i < k && (bit >> 3) + 8 <= size) one();
        packed_bit_ = bit;
      }
      for (; i < k; ++i) {
        dst[i] = static_cast<T>(read_bits(packed_, size, packed_bit_, w));
        packed_bit_ += static_cast<uint64_t>(w);
      }
      done += k;
      packed_left_ -= static_cast<uint64_t>(k);
    }
  }
  return done;
}

bool RleDecoder::take_repeat(uint32_t value, int64_t n) {
  if (repeat_left_ == 0 && packed_left_ == 0 && !next_run()) return false;
  if (packed_left_ > 0 || repeat_value_ != value || repeat_left_ < static_cast<uint64_t>(n)) return false;
  repeat_left_ -= static_cast<uint64_t>(n);
  return true;
}

int64_t RleDecoder::get(uint32_t* out, int64_t n) { return get_impl(out, n); }
int64_t RleDecoder::get(int16_t* out, int64_t n) { return get_impl(out, n); }

namespace {

// Values in one bit-packed run at most (a multiple of 8).
constexpr size_t kMaxLiteralRun = 256;

template <class T>
void rle_encode(const T* v, size_t n, int bit_width_, std::string& out) {
  // The pending literal values are always the run v[lit_begin, lit_end):
  // values join them in order and they are flushed before any RLE run.
  size_t lit_begin = 0, lit_end = 0;
  auto put_uleb = [&](uint64_t x) {
    while (x >= 0x80) {
      out.push_back(static_cast<char>((x & 0x7f) | 0x80));
      x >>= 7;
    }
    out.push_back(static_cast<char>(x));
  };
  auto flush_lit = [&]() {
    size_t count = lit_end - lit_begin;
    if (count == 0) return;
    size_t groups = (count + 7) / 8;
    put_uleb((groups << 1) | 1);
    size_t nbits = groups * 8 * static_cast<size_t>(bit_width_);
    // Values are packed least significant bit first through a 64-bit
    // accumulator; the groups' padding stays zero.
    const size_t first = out.size();
    out.resize(first + (nbits + 7) / 8, '\0');
    char* dst = out.data() + first;
    const uint64_t mask = bit_width_ >= 32 ? 0xffffffffull : ((1ull << bit_width_) - 1);
    uint64_t acc = 0;
    int filled = 0;
    for (size_t j = lit_begin; j < lit_end; ++j) {
      acc |= (static_cast<uint64_t>(v[j]) & mask) << filled;
      filled += bit_width_;
      while (filled >= 8) {
        *dst++ = static_cast<char>(acc & 0xff);
        acc >>= 8;
        filled -= 8;
      }
    }
    if (filled > 0) *dst = static_cast<char>(acc & 0xff);
    lit_begin = lit_end;
  };
  size_t i = 0;
  int nbytes = (bit_width_ + 7) / 8;
  while (i < n) {
    size_t r = 1;
    while (i + r < n && v[i + r] == v[i]) ++r;
    size_t pending = lit_end - lit_begin;
    if (r >= 8 && pending % 8 == 0) {
      flush_lit();
      put_uleb(static_cast<uint64_t>(r) << 1);
      for (int k = 0; k < nbytes; ++k) out.push_back(static_cast<char>((v[i] >> (8 * k)) & 0xff));
      i += r;
      lit_begin = lit_end = i;
    } else if (r >= 8) {
      i += 8 - pending % 8;
      lit_end = i;
    } else {
      i += r;
      lit_end = i;
    }
    if (lit_end - lit_begin >= kMaxLiteralRun) {
      // Long literal runs are cut into pieces that start on a byte: the
      // pieces of a repeating pattern then repeat byte for byte, which the
      // page codecs find, where one endless bit stream shifts the pattern
      // against the byte grid.
      const size_t keep = lit_end;
      lit_end = lit_begin + kMaxLiteralRun;
      flush_lit();
      lit_end = keep;
    }
  }
  flush_lit();
}

}  // namespace

void RleEncoder::encode(const uint32_t* values, size_t n, int bit_width, std::string& out) {
  rle_encode(values, n, bit_width, out);
}

void RleEncoder::encode(const int16_t* values, size_t n, int bit_width, std::string& out) {
  rle_encode(values, n, bit_width, out);
}

std::string RleEncoder::finish() {
  std::string out;
  rle_encode(values_.data(), values_.size(), bit_width_, out);
  values_.clear();
  return out;
}

}  // namespace fw::parquet
