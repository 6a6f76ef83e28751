// The filter's own kernels (number compares into a bitmap, dictionary keys
// to flags, the literal `contains`) give exactly what the general columnar
// kernels give, over every type and operator, nulls, slices and lengths that
// do not fill a vector, and hand the cases they cannot decide back.
#include "parquet_viewer/filter_kernels.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "columnar/compute.hpp"
#include "parquet_viewer/parquet_filter.hpp"

namespace fw {
namespace {

namespace col = fw::columnar;
using viewer::CompareOp;

// Flags of a mask as text, null as '-': failures then show the row.
std::string flags(const col::ArrayPtr& mask) {
  std::string out;
  for (int64_t i = 0; i < mask->length; ++i) out += mask->is_null(i) ? '-' : (mask->bool_value(i) ? '1' : '0');
  return out;
}

col::CompareOp kernel_op(CompareOp op) {
  return static_cast<col::CompareOp>(static_cast<int>(op));  // checked below against the names
}

TEST(ParquetFilterKernels, NumberComparesEqualTheGeneralKernel) {
  static_assert(static_cast<int>(col::CompareOp::Eq) == static_cast<int>(CompareOp::Eq));
  ASSERT_EQ(static_cast<int>(col::CompareOp::Gte), static_cast<int>(CompareOp::Gte));
  ASSERT_EQ(static_cast<int>(col::CompareOp::Lt), static_cast<int>(CompareOp::Lt));
  struct Type {
    col::TypePtr type;
    int64_t lo, hi;  // the values drawn, around the scalars below
  };
  const std::vector<Type> types = {
      {col::int8(), -128, 127},
      {col::int16(), -300, 300},
      {col::int32(), -5, 5},
      {col::int32(), INT32_MIN, INT32_MAX},
      {col::int64(), INT64_MIN / 2, INT64_MAX / 2},
      {col::int64(), -5, 5},
      {col::uint8(), 0, 255},
      {col::uint16(), 0, 600},
      {col::uint32(), 0, 10},
      {col::uint64(), 0, 10},
      {col::date32(), -3, 3},
      {col::timestamp(col::TimeUnit::Microsecond), -3, 3},
  };
  std::mt19937_64 rng(7);
  for (const auto& t : types) {
    // Lengths short of a vector, one past, and many vectors with a tail.
    for (int64_t n : {0, 5, 9, 64, 1003}) {
      for (bool nulls : {false, true}) {
        col::ArrayBuilder b(t.type);
        std::uniform_int_distribution<int64_t> draw(t.lo, t.hi);
        for (int64_t i = 0; i < n; ++i) {
          if (nulls && i % 7 == 3) {
            b.append_null();
            continue;
          }
          const int64_t v = draw(rng);
          switch (t.type->byte_width) {
            case 1:
              b.append_value(static_cast<int8_t>(v));
              break;
            case 2:
              b.append_value(static_cast<int16_t>(v));
              break;
            case 4:
              b.append_value(static_cast<int32_t>(v));
              break;
            default:
              b.append_value(v);
          }
        }
        const col::ArrayPtr values = b.finish();
        for (const std::string scalar_text : {"0", "1", "-1", "3", "255", "1970-01-02", "1970-01-01 00:00:00.000001"}) {
          auto scalar = parquet::parse_filter_value(scalar_text, t.type);
          if (!scalar) continue;  // not a value of this type
          for (CompareOp op :
               {CompareOp::Eq, CompareOp::Neq, CompareOp::Lt, CompareOp::Lte, CompareOp::Gt, CompareOp::Gte}) {
            auto want = col::compare(values, *scalar, kernel_op(op));
            ASSERT_TRUE(want) << want.message();
            col::ArrayPtr got = parquet::compare_numbers(values, **scalar, op);
            ASSERT_TRUE(got) << t.type->to_string();
            EXPECT_EQ(flags(got), flags(*want))
                << t.type->to_string() << " n=" << n << " op=" << static_cast<int>(op) << " scalar=" << scalar_text;
          }
        }
        // A slice without nulls starts where its values do.
        if (!nulls && n > 10) {
          col::ArrayPtr part = col::slice(values, 3, n - 5);
          for (const std::string scalar_text : {"1", "1970-01-02"}) {
            auto scalar = parquet::parse_filter_value(scalar_text, t.type);
            if (!scalar) continue;
            auto want = col::compare(part, *scalar, col::CompareOp::Lt);
            ASSERT_TRUE(want);
            col::ArrayPtr got = parquet::compare_numbers(part, **scalar, CompareOp::Lt);
            ASSERT_TRUE(got);
            EXPECT_EQ(flags(got), flags(*want)) << t.type->to_string();
          }
        }
      }
    }
  }
  // Floats in the general kernel's order: every NaN one value above
  // infinity, -0 equal to 0, over lengths with and without a vector's tail.
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const std::vector<double> specials = {nan, -nan, -inf, -1.5, -0.0, 0.0, 0.5, 1.0, inf, 0.5, -0.5, 2.0};
  for (const auto& type : {col::float32(), col::float64()}) {
    for (size_t n : {size_t{5}, specials.size(), size_t{37}}) {
      col::ArrayBuilder b(type);
      for (size_t i = 0; i < n; ++i) {
        if (i == 4 && n == 37) {
          b.append_null();
        } else if (type->id == col::TypeId::Float32) {
          b.append_value(static_cast<float>(specials[i % specials.size()]));
        } else {
          b.append_value(specials[i % specials.size()]);
        }
      }
      const col::ArrayPtr values = b.finish();
      for (const std::string scalar_text : {"0.5", "0", "-0", "-1.5", "NaN", "inf", "-inf"}) {
        auto scalar = parquet::parse_filter_value(scalar_text, type);
        if (!scalar) continue;
        for (CompareOp op :
             {CompareOp::Eq, CompareOp::Neq, CompareOp::Lt, CompareOp::Lte, CompareOp::Gt, CompareOp::Gte}) {
          auto want = col::compare(values, *scalar, kernel_op(op));
          ASSERT_TRUE(want) << want.message();
          col::ArrayPtr got = parquet::compare_numbers(values, **scalar, op);
          ASSERT_TRUE(got);
          EXPECT_EQ(flags(got), flags(*want))
              << type->to_string() << " n=" << n << " op=" << static_cast<int>(op) << " scalar=" << scalar_text;
        }
      }
    }
  }
  // Other types are left to the general kernel.
  col::ArrayBuilder text(col::utf8());
  text.append_string("0.5");
  auto word = parquet::parse_filter_value("0.5", col::utf8());
  ASSERT_TRUE(word);
  EXPECT_FALSE(parquet::compare_numbers(text.finish(), **word, CompareOp::Eq));
}

TEST(ParquetFilterKernels, DictionaryKeysTakeTheirEntrysFlag) {
  const std::vector<uint8_t> hit = {1, 0, 0, 1, 1};
  std::mt19937 rng(99);
  for (int64_t n : {0, 7, 64, 200}) {
    std::vector<int32_t> keys(static_cast<size_t>(n));
    // Keys past either end of the dictionary are no match.
    for (auto& k : keys) k = static_cast<int32_t>(rng() % 9) - 2;
    std::vector<uint8_t> out(static_cast<size_t>((n + 7) / 8), 0xff);
    parquet::flags_from_keys(keys.data(), n, hit.data(), 5, out.data());
    for (int64_t i = 0; i < n; ++i) {
      const int32_t k = keys[static_cast<size_t>(i)];
      const bool want = k >= 0 && k < 5 && hit[static_cast<size_t>(k)];
      EXPECT_EQ((out[static_cast<size_t>(i / 8)] >> (i % 8)) & 1, want) << "row " << i << " key " << k;
    }
    if (n % 8) {
      EXPECT_EQ(out.back() >> (n % 8), 0) << "bits past the last row stay clear";
    }
  }
}

col::ArrayPtr texts(const std::vector<std::optional<std::string>>& values) {
  col::ArrayBuilder b(col::utf8());
  for (const auto& v : values) {
    if (v)
      b.append_string(*v);
    else
      b.append_null();
  }
  return b.finish();
}

TEST(ParquetFilterKernels, ContainsEqualsThePatternMatch) {
  const col::ArrayPtr values = texts({"abc", "xxABCxx", std::nullopt, "", "ab", "cab", "c", "abcabc", "aBc\xc3\xa9",
                                      "a\nbc", "zzzab", "czz", "\xe2\x84\xaaiss", "KISS",
                                      "\xff"
                                      "abc",
                                      "tail ab"});
  struct Case {
    const char* needle;
    bool case_sensitive;
    bool decided;  // the kernel answers rather than handing back
  };
  const Case cases[] = {
      {"abc", true, true},
      {"ab", true, true},
      {"c", true, true},
      {"\xc3\xa9", true, true},
      {"KISS", true, true},
      {"zab", true, true},
      {"abca", true, true},
      // Any case over values with bytes past ASCII (some of them not even
      // UTF-8, which the pattern match reads with U+FFFD in their place).
      {"abc", false, true},
      {"kiss", false, true},
      {"KI\xc5\xbfS", false, true},  // ſ folds as s
      {"\xc3\x89", false, true},
      // A needle of nothing but U+FFFD gives nothing to search for.
      {"\xef\xbf\xbd", false, false},
  };
  for (const auto& c : cases) {
    std::string pattern = std::string("%") + c.needle + "%";
    auto want = col::like(values, pattern, !c.case_sensitive);
    ASSERT_TRUE(want) << want.message();
    col::ArrayPtr got = parquet::contains_mask(values, c.needle, c.case_sensitive);
    EXPECT_EQ(static_cast<bool>(got), c.decided) << c.needle;
    if (got) {
      EXPECT_EQ(flags(got), flags(*want)) << c.needle << " case sensitive " << c.case_sensitive;
    }
  }
  // ASCII values in any case, a match across two values not counted.
  const col::ArrayPtr ascii =
      texts({"KISS me", "kiss", "ki", "ss", std::nullopt, "xkissx", "", "a", "bc", "ABC", "zzab", "c", "aBcab"});
  for (const char* needle : {"kiss", "abc", "ab", "c", "bca"}) {
    auto want = col::like(ascii, std::string("%") + needle + "%", true);
    ASSERT_TRUE(want);
    col::ArrayPtr got = parquet::contains_mask(ascii, needle, false);
    ASSERT_TRUE(got) << needle;
    EXPECT_EQ(flags(got), flags(*want)) << needle;
  }
  // A slice without nulls, and an empty needle left to the general kernel.
  col::ArrayPtr part = col::slice(texts({"abc", "x", "ab", "cab", "zabcz"}), 1, 4);
  auto part_want = col::like(part, "%abc%", true);
  ASSERT_TRUE(part_want);
  col::ArrayPtr part_got = parquet::contains_mask(part, "abc", false);
  ASSERT_TRUE(part_got);
  EXPECT_EQ(flags(part_got), flags(*part_want));
  EXPECT_FALSE(parquet::contains_mask(values, "", true));
}

// Any case over text of the characters whose case folding is tricky: the
// kernel answers exactly as the pattern match, value by value, also where
// a match would run across two values.
TEST(ParquetFilterKernels, AnyCaseContainsEqualsThePatternMatchOnTrickyText) {
  const std::vector<std::string> alphabet = {
      "a",      "A",      "i",      "I",      "\u0130",  "\u0131",     "k",          "K",
      "\u212A", "s",      "S",      "\u017F", "\u00DF",  "\u1E9E",     "ss",         "\u03A3",
      "\u03C3", "\u03C2", "\u00E9", "\u00C9", "e\u0301", "\u0307",     "\u2126",     "\u03C9",
      "\u01C5", "\u01C6", "\u01C4", " ",      "\xff",    "\U00010400", "\U00010428", "\u65E5"};
  std::mt19937 rng(99);
  // Values may hold a byte that is not UTF-8; a pattern may not.
  auto piece = [&](size_t m, bool valid) {
    std::string out;
    for (size_t k = 0; k < m; ++k) {
      const std::string& c = alphabet[rng() % alphabet.size()];
      out += valid && c == "\xff" ? "x" : c;
    }
    return out;
  };
  size_t decided = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<std::optional<std::string>> values;
    for (int v = 0; v < 40; ++v) {
      if (rng() % 10 == 0) {
        values.push_back(std::nullopt);
      } else {
        values.push_back(piece(rng() % 8, false));
      }
    }
    const col::ArrayPtr array = texts(values);
    const std::string needle = piece(1 + rng() % 3, true);
    auto want = col::like(array, "%" + needle + "%", true);
    ASSERT_TRUE(want) << want.message();
    col::ArrayPtr got = parquet::contains_mask(array, needle, false);
    if (!got) continue;
    ++decided;
    ASSERT_EQ(flags(got), flags(*want)) << needle;
  }
  EXPECT_GT(decided, 250u);
}

}  // namespace
}  // namespace fw
