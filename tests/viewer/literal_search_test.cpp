// The literal search against the plain substring search of the standard
// library (and, ignoring ASCII letter case, against a byte-by-byte search), on texts built to trip it: few distinct
// bytes (many near-candidates), needles with repeated bytes, overlapping occurrences, multi-byte UTF-8, and occurrences
// at the very start and end of a buffer and across the 16- and 32-byte steps of the vector loop.
#include "viewer/literal_search.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>

namespace fw::viewer {
namespace {

TEST(LiteralSearch, AgreesWithTheStandardSearch) {
  std::mt19937 rng(7);
  const std::string alphabets[] = {"ab", "abc,\n", "xyz\xC3\xA9\xE2\x98\x83 0123"};
  const std::string fixed_needles[] = {"a",
                                       "aa",
                                       "aba",
                                       "abab",
                                       "aaaaaaaa",
                                       "\xC3\xA9",
                                       "\xE2\x98\x83z",
                                       "ab,\nb",
                                       std::string(31, 'a') + "b",
                                       std::string(33, 'b'),
                                       "a" + std::string(40, 'b')};
  for (int round = 0; round < 3000; ++round) {
    const std::string& alphabet = alphabets[round % std::size(alphabets)];
    std::string text(static_cast<size_t>(rng() % (round % 10 == 0 ? 3000 : 140)), ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    std::string needle;
    if (round % 3 == 0 || text.empty()) {
      needle = fixed_needles[rng() % std::size(fixed_needles)];
    } else {
      // A piece of the text itself, so that it occurs at least once.
      const size_t at = rng() % text.size();
      needle = text.substr(at, 1 + rng() % 40);
    }
    const LiteralSearch search(needle);
    for (size_t from : {size_t{0}, size_t{1}, text.size() / 2, text.size() >= 1 ? text.size() - 1 : 0, text.size(),
                        text.size() + 1}) {
      const size_t want = from > text.size() ? std::string::npos : std::string_view(text).find(needle, from);
      const size_t got = search.find(text, from);
      ASSERT_EQ(got, want == std::string::npos ? text.size() : want)
          << "round " << round << " needle '" << needle << "' from " << from << " in '" << text << "'";
    }
  }
}

TEST(LiteralSearch, FindsEveryOccurrenceAtBufferEdges) {
  // One occurrence at each position of a buffer whose length crosses the
  // vector steps: the search must neither miss it nor read past the end.
  const std::string needles[] = {"q", "qz", "Zq\xE2\x98\x83", std::string(17, 'q') + "z"};
  for (const std::string& needle : needles) {
    const LiteralSearch search(needle);
    for (size_t n = needle.size(); n < 100; ++n) {
      for (size_t at = 0; at + needle.size() <= n; ++at) {
        std::string text(n, 'q');
        text.replace(at, needle.size(), needle);
        const size_t want = std::string_view(text).find(needle);
        ASSERT_EQ(search.find(text), want) << "n " << n << " at " << at << " needle " << needle;
        // Past the last occurrence there is none left.
        size_t last = want;
        for (size_t k = want; k != std::string::npos; k = std::string_view(text).find(needle, k + 1)) last = k;
        ASSERT_EQ(search.find(text, last + 1), n);
      }
    }
  }
}

TEST(LiteralSearch, FindsAnAsciiTextInAnyLetterCase) {
  // Checked against a byte-by-byte search at every start and length, with
  // occurrences placed across the vector steps and partial ones before them.
  auto reference = [](std::string_view text, size_t from, std::string_view lower) {
    for (size_t k = from; k + lower.size() <= text.size(); ++k) {
      bool same = true;
      for (size_t i = 0; i < lower.size() && same; ++i)
        same = std::tolower(static_cast<unsigned char>(text[k + i])) == lower[i];
      if (same) return k;
    }
    return text.size();
  };
  std::string text(200, '.');
  for (size_t at : {0u, 15u, 31u, 61u, 63u, 127u, 196u}) text.replace(at, 3, at % 2 ? "KeY" : "key");
  text.replace(40, 2, "kE");  // a partial occurrence
  for (std::string_view needle : {"k", "key", "KEY", "ey.", "kex", ".k", "@["}) {
    const LiteralSearch search(needle, true);
    std::string lower(needle);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (size_t from = 0; from <= text.size(); ++from) {
      for (size_t len : {text.size(), size_t{65}, size_t{2}}) {
        const std::string_view t = std::string_view(text).substr(0, std::min(text.size(), from + len));
        ASSERT_EQ(search.find(t, from), reference(t, from, lower)) << needle << " from " << from;
      }
    }
  }
}

}  // namespace
}  // namespace fw::viewer
