// The case-sensitive literal search against the plain substring search of
// the standard library, on texts built to trip it: few distinct bytes (many
// near-candidates), needles with repeated bytes, overlapping occurrences,
// multi-byte UTF-8, and occurrences at the very start and end of a buffer
// and across the 16- and 32-byte steps of the vector loop.
#include "viewer/literal_search.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace fw::viewer
