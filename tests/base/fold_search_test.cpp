// The any-case byte search against the rule it stands in for: a text may
// hold a needle ignoring case exactly when its full lower case contains the
// needle's; the search must never pass over such a text, and should pass
// over texts that are near misses.
#include "base/fold_search.hpp"

#include <gtest/gtest.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/uset.h>
#include <unicode/utf8.h>

#include <random>
#include <string>
#include <vector>

#include "base/utf8.hpp"

namespace fw {
namespace {

std::string lower(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open("", 0, &status);
  std::string out(s.size() * 3 + 16, '\0');
  const int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), s.data(),
                                         static_cast<int32_t>(s.size()), &status);
  ucasemap_close(map);
  EXPECT_TRUE(U_SUCCESS(status));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The rule, on the text as the viewers hand it over: bytes that are not
// UTF-8 read as U+FFFD.
bool lowered_contains(std::string_view text, std::string_view needle) {
  return lower(utf8_lossy(text)).find(lower(needle)) != std::string::npos;
}

std::string utf8(UChar32 c) {
  char buf[4];
  int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, c);
  return std::string(buf, static_cast<size_t>(n));
}

// Every hit the search gives, from each start, lies in the text, starts at
// or after the start, and the next search from the start finds the same.
void expect_sound_hits(const FoldSearch& s, std::string_view text) {
  for (size_t from = 0; from <= text.size(); ++from) {
    const auto hit = s.find(text, from);
    if (hit.begin == text.size()) continue;
    ASSERT_GE(hit.begin, from);
    ASSERT_LT(hit.begin, hit.end);
    ASSERT_LE(hit.end, text.size());
  }
}

TEST(FoldSearch, FindsEveryTrickyTextThatHoldsTheNeedle) {
  struct Case {
    const char* needle;
    const char* text;
    bool holds;  // by the lower-case rule
  };
  const Case cases[] = {
      {"ZEBRAFISH", "a zebrafish", true},
      {"ZEBRAFISH", "ZebraFish!", true},
      {"ZEBRAFISH", "zebra fish", false},
      {"ZEBRAFISH", "ZEBRAFIS\nH", false},
      {"ZEBRAFISH", "zebrafiſh", false},         // ſ lowers to itself, not to s
      {"KELVIN", "\u212AELVIN", true},           // the Kelvin sign lowers to k
      {"kelvin", "\u212Aelv\u0130n", false},     // İ lowers to i and a dot: "i̇n" is not "in"
      {"kelvi", "\u212Aelv\u0130n", true},       // ... but it ends "kelvi"
      {"kelvin", "\u212A elvin \u212A", false},  // the sign alone does not let every text through
      {"\u0130", "xİy", true},
      {"i\u0307", "xİy", true},
      {"\u0130stanbul", "İSTANBUL", true},
      {"\u0130stanbul", "ISTANBUL", false},
      {"ıı", "II", false},  // dotless ı lowers to itself; I lowers to i
      {"ÉTÉ", "l'été", true},
      {"été", "L'ÉTÉ", true},
      {"ÉTÉ", "ete", false},
      {"été", "e\u0301te\u0301", false},  // a combining accent is another spelling, not the same text
      {"e\u0301", "E\u0301", true},
      {"straße", "STRASSE", false},  // lower case is not case folding
      {"straße", "STRAẞE", true},    // ẞ lowers to ß
      {"ΟΔΟΣ", "οδοσ", false},       // a final Σ lowers to ς, in the needle too
      {"ΟΔΟΣ", "ΟΔΟΣ", true},
      {"οδος", "ΟΔΟΣ", true},  // final Σ lowers to ς
      {"σα", "ΣΑ", true},
      {"Ω", "Ω", true},  // the Ohm sign lowers to ω
      {"å", "Å", true},  // the Angstrom sign to å
      {"ǆ", "ǅ", true},  // the title-case digraph lowers too
      {"k", "\u212A", true},
      {"s", "ſ", false},
      {"ſ", "ſ", true},
      {"a\"b", "A\"B", true},
      {"日本", "日本語", true},
  };
  for (const auto& c : cases) {
    const bool holds = lowered_contains(c.text, c.needle);
    EXPECT_EQ(holds, c.holds) << c.needle << " in " << c.text;
    const FoldSearch s(c.needle);
    ASSERT_TRUE(s.usable()) << c.needle;
    if (holds) {
      EXPECT_TRUE(s.may_hold(c.text)) << c.needle << " in " << c.text;
    }
    expect_sound_hits(s, c.text);
  }
}

TEST(FoldSearch, PassesOverNearMissesOfItsRun) {
  // Texts that hold every letter, or the spellings of the needle's
  // characters cut apart, but no run of them.
  struct Case {
    const char* needle;
    const char* text;
  };
  const Case cases[] = {
      {"ZEBRAFISH", "zebrafis h ZEBRAFIS ebrafish"},
      {"KELVIN", "\u212A\u212A\u212A elvi elvin KELVI kelvi\u0130"},
      {"été", "ÉT É ét é ete"},
      {"kiss", "kis kiſ ki\u017F"},
      {"x", "yYzZ"},
      {"日本", "日 本"},
  };
  for (const auto& c : cases) {
    const FoldSearch s(c.needle);
    ASSERT_FALSE(lowered_contains(c.text, s.run())) << c.needle;
    EXPECT_FALSE(s.may_hold(c.text)) << c.needle << " in " << c.text;
  }
}

TEST(FoldSearch, RunsEndAtStopBytesCombiningDotsAndReplacementCharacters) {
  struct Case {
    const char* needle;
    const char* stops;
    const char* run;
  };
  const Case cases[] = {
      {"ab\"CDE", "\"", "cde"},   {"Mİxed", "", "xed"},  // "mi", a dot, "xed": the dot ends a run
      {"xx\uFFFDyyy", "", "yyy"}, {"a\nb", "\n", "a"},  {"\"", "\"", ""},
  };
  for (const auto& c : cases) {
    const FoldSearch s(c.needle, c.stops);
    EXPECT_EQ(s.run(), c.run) << c.needle;
    EXPECT_EQ(s.usable(), *c.run != '\0') << c.needle;
  }
  // A stop byte in another spelling of a character ends the run too: with
  // the quote byte 'K', 'k' cannot be searched.
  EXPECT_EQ(FoldSearch("kelvin", "K").run(), "elvin");
}

// Every character that changes when lowered, between letters whose own
// spellings differ in length from theirs, is found by the needle its text
// lowers to: the table of spellings agrees with the lower-case mapping.
TEST(FoldSearch, FindsEveryCharacterThatLowersIntoTheNeedle) {
  UErrorCode status = U_ZERO_ERROR;
  USet* set = uset_openEmpty();
  uset_applyIntPropertyValue(set, UCHAR_CHANGES_WHEN_LOWERCASED, 1, &status);
  ASSERT_TRUE(U_SUCCESS(status));
  size_t checked = 0;
  for (int32_t k = 0; k < uset_getItemCount(set); ++k) {
    UChar32 lo = 0, hi = 0;
    UErrorCode item = U_ZERO_ERROR;
    if (uset_getItem(set, k, &lo, &hi, nullptr, 0, &item) != 0) continue;
    for (UChar32 x = lo; x <= hi; ++x) {
      for (const std::string& text : {"Q" + utf8(x) + "q", "\u212A" + utf8(x), utf8(x) + "\u0130", "α" + utf8(x)}) {
        const std::string needle = lower(text);
        const FoldSearch s(needle);
        if (!s.usable()) continue;
        ASSERT_TRUE(s.may_hold(text)) << "U+" << std::hex << x << " in " << text;
        ++checked;
      }
    }
  }
  uset_close(set);
  EXPECT_GT(checked, 1000u);
}

// Random texts of the tricky characters against random needles: the rule
// never finds a text the search passes over, and the hits found from every
// start are sound, also across the 16- and 32-byte steps of the vector loop.
TEST(FoldSearch, NeverPassesOverATextTheRuleFinds) {
  const std::vector<std::string> alphabet = {
      "a", "A", "i", "I",      "\u0130", "ı", "k", "K", "\u212A", "s",  "S", "ſ", "ß", "ẞ", "Σ", "σ",  "ς",
      "e", "é", "É", "\u0301", "\u0307", "t", "T", " ", "\n",     "\"", "Ω", "Ω", "ω", "z", "Z", "日", "\xFF"};
  std::mt19937 rng(4242);
  auto piece = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  size_t held = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text = piece(rng() % (round % 20 == 0 ? 200 : 40));
    std::string needle;
    if (round % 2 == 0 && text.size() > 2) {
      // A lowered or re-cased piece of the text, so that it often holds it.
      const size_t at = rng() % text.size();
      needle = text.substr(at, 1 + rng() % 8);
      if (round % 4 == 0) needle = lower(needle);
    } else {
      needle = piece(1 + rng() % 4);
    }
    const std::string stops = round % 3 == 0 ? "\n\"" : "";
    const FoldSearch s(needle, stops);
    if (!s.usable()) continue;
    // The search answers for its run; a text the rule finds holds the run.
    if (lowered_contains(text, needle)) {
      ++held;
      ASSERT_TRUE(s.may_hold(text)) << needle << " in " << text;
    }
    if (lowered_contains(text, s.run())) {
      ASSERT_TRUE(s.may_hold(text)) << s.run() << " in " << text;
    }
    expect_sound_hits(s, text);
  }
  EXPECT_GT(held, 500u);
}

}  // namespace
}  // namespace fw
