// Passwords and passphrases: the presets' figures, what each value is made
// of, the wording of the crack time, and the embedded word lists.
#include "vault/generators.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "vault/generator_json.hpp"

namespace fw::vault {
namespace {

// The names, bits and wording are pinned together, so changing a preset's recipe shows up here.
// `strong` exists in both families with different figures, which is why each row says which family
// it means.
TEST(Generators, PresetsHaveTheirFigures) {
  struct Case {
    bool passphrase;
    const char* name;
    // Zero means the exact figure is not compared; the strength and crack time still are.
    double bits;
    const char* strength;
    const char* crack;
  } cases[] = {
      {false, "pin", 19.9, "Very weak", "less than a second"},
      {false, "strong", 89.2, "Very strong", "1.1 billion years"},
      {false, "read-aloud", 87.9, "Very strong", "455 million years"},
      {false, "long", 0, "Very strong", "more than a trillion years"},
      {false, "api-key", 0, "Very strong", "more than a trillion years"},
      {false, "wifi", 0, "Very strong", "more than a trillion years"},
      {true, "easy", 57.5, "Fair", "114 days"},
      {true, "strong", 71.3, "Strong", "4.5 thousand years"},
      {true, "master", 66.2, "Strong", "139 years"},
      {true, "strict", 79.8, "Strong", "1.7 million years"},
  };
  for (const auto& c : cases) {
    double bits = c.passphrase ? passphrase_entropy_bits(*passphrase_preset(c.name))
                               : password_entropy_bits(*password_preset(c.name));
    // The value is the same in every row, so only the bits can account for the different strengths
    // and times.
    PasswordStrength s = password_strength({"v"}, bits);
    if (c.bits > 0) {
      // Exact comparison works because the result is rounded to one decimal, as 19.93 becomes 19.9
      // in the JSON below.
      EXPECT_EQ(s.bits, c.bits) << c.name;
    }
    EXPECT_EQ(s.strength, c.strength) << c.name;
    EXPECT_EQ(s.offline_crack_time, c.crack) << c.name;
  }
  // Lookup is case-sensitive, and neither family finds a name that only the other one has.
  EXPECT_FALSE(password_preset("Strong"));
  EXPECT_FALSE(password_preset("easy"));
  EXPECT_FALSE(passphrase_preset("pin"));
  EXPECT_EQ(password_strength_json(password_strength({"a", "b"}, 19.93)).dump(),
            R"({"values":["a","b"],"bits":19.9,"strength":"Very weak","offline_crack_time":"less than a second"})");
}

TEST(Generators, PasswordsHaveExactlyTheirClassCounts) {
  const std::string look_alikes = "0O1lI|`'\"";
  // The values are random, so one draw proves little; the counts must hold in each of the 200
  // rounds.
  for (int round = 0; round < 200; ++round) {
    std::string p = make_password(*password_preset("strong"));
    ASSERT_EQ(p.size(), 16u);
    int lower = 0, upper = 0, digit = 0, symbol = 0;
    for (char c : p) {
      if (c >= 'a' && c <= 'z')
        ++lower;
      else if (c >= 'A' && c <= 'Z')
        ++upper;
      else if (c >= '0' && c <= '9')
        ++digit;
      else if (std::string("!@#$%^&*").find(c) != std::string::npos)
        ++symbol;
      EXPECT_EQ(look_alikes.find(c), std::string::npos) << p;
    }
    // The counts add up to the length, 6 + 4 + 3 + 3 = 16, so a character outside the four groups
    // would leave one of them short and fail here.
    EXPECT_EQ(std::make_tuple(lower, upper, digit, symbol), std::make_tuple(6, 4, 3, 3)) << p;
  }
  // Symbols made only of look-alikes drop out of the password and its bits.
  PasswordSpec spec{2, 0, 2, 3, "|`'", true};
  // The spec asks for 2 + 0 + 2 + 3 = 7 characters, but all three symbols are look-alikes and are
  // not replaced by others, so 4 remain.
  EXPECT_EQ(make_password(spec).size(), 4u);
  PasswordSpec no_symbols{2, 0, 2, 0, "", true};
  EXPECT_DOUBLE_EQ(password_entropy_bits(spec), password_entropy_bits(no_symbols));
  // Repeated symbols count once.
  EXPECT_DOUBLE_EQ(password_entropy_bits({0, 0, 0, 1, "!!??", false}), 1.0);
  EXPECT_EQ(make_password({}), "");
  EXPECT_EQ(password_entropy_bits({}), 0);
  // Every symbol of the class shows up: the draw is over the whole class.
  std::set<char> seen;
  // Indexing `[0]` relies on the one requested symbol being there. With an even draw, the chance
  // that one of three letters is missing after 400 rounds is about 3 * (2/3)^400, far too small to
  // make the test flaky.
  for (int i = 0; i < 400; ++i) seen.insert(make_password({0, 0, 0, 1, "abc", false})[0]);
  EXPECT_EQ(seen, (std::set<char>{'a', 'b', 'c'}));
  EXPECT_EQ(password_alphabets({1, 1, 1, 1, "", true})[3].alphabet.size(), 25u);
}

TEST(Generators, PassphrasesFollowTheirSpec) {
  // Sets are built once for quick membership checks; their views point into the word lists and
  // copy no text.
  const std::set<std::string_view> adj(adjectives().begin(), adjectives().end());
  const std::set<std::string_view> noun(nouns().begin(), nouns().end());
  for (int round = 0; round < 100; ++round) {
    // Each word: capital first, a digit, then a symbol at the end.
    std::string p = make_passphrase({5, "-", Capitals::First, Place::End, Place::End, ""});
    std::vector<std::string> words;
    // The bound is `<=` so that a trailing separator yields one more, empty piece. A passphrase
    // ending in a drawn `-` symbol then gives more than five pieces and is skipped. After the last
    // piece `e` is the length, so `s` passes it and the loop ends.
    for (size_t s = 0, e; s <= p.size(); s = e + 1) {
      e = p.find('-', s);
      if (e == std::string::npos) e = p.size();
      words.push_back(p.substr(s, e - s));
    }
    // A "-" symbol would split a word: only check the well-formed draws.
    if (words.size() != 5) continue;
    for (size_t i = 0; i < words.size(); ++i) {
      const std::string& w = words[i];
      // The shortest listed word has two letters, and a digit and a symbol follow it. This must
      // stop the test on failure, since the lines below index from the end of the word.
      ASSERT_GE(w.size(), 4u) << p;
      EXPECT_TRUE(std::string_view(kDefaultSymbols).find(w.back()) != std::string_view::npos) << p;
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(w[w.size() - 2]))) << p;
      EXPECT_TRUE(std::isupper(static_cast<unsigned char>(w[0]))) << p;
      // Undoes the decoration to get back the listed word: `Calm7!` loses its last two characters,
      // and `Calm` is then lowered to `calm`.
      std::string base = w.substr(0, w.size() - 2);
      base[0] = static_cast<char>(std::tolower(base[0]));
      // Words alternate from an adjective, so positions 0, 2 and 4 are looked up among the
      // adjectives, 1 and 3 among the nouns.
      EXPECT_TRUE(i % 2 == 0 ? adj.count(base) : noun.count(base)) << base;
    }
  }
  for (int round = 0; round < 100; ++round) {
    // Only totals are counted here, so the checks hold wherever the preset places its capitals and
    // digits.
    std::string p = make_passphrase(*passphrase_preset("strict"));
    int capitals = 0, digits = 0, dots = 0;
    for (char c : p) {
      capitals += std::isupper(static_cast<unsigned char>(c)) ? 1 : 0;
      digits += std::isdigit(static_cast<unsigned char>(c)) ? 1 : 0;
      dots += c == '.' ? 1 : 0;
    }
    EXPECT_EQ(capitals, 4) << p;
    EXPECT_EQ(digits, 4) << p;
    EXPECT_EQ(dots, 3) << p;
  }
  EXPECT_EQ(make_passphrase({0, "-", Capitals::First, Place::End, Place::End, ""}), "");
  // A default spec must give a plain zero, not the infinity or NaN that a logarithm of nothing
  // would bring in.
  EXPECT_EQ(passphrase_entropy_bits({}), 0);
  // The default symbol set counts 26 symbols.
  PassphraseSpec with_symbol{1, "-", Capitals::None, Place::None, Place::End, ""};
  PassphraseSpec without{1, "-", Capitals::None, Place::None, Place::None, ""};
  // The specs differ only in the place of the symbol, so the bits of the word cancel out and
  // log2(26), about 4.7, is left. The tolerance absorbs floating-point error in the subtraction.
  EXPECT_NEAR(passphrase_entropy_bits(with_symbol) - passphrase_entropy_bits(without), std::log2(26.0), 1e-9);
}

TEST(Generators, CrackTimeWording) {
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {
      {0.5, "less than a second"},
      {1, "1 second"},
      {1.04, "1 second"},
      {1.5, "1.5 seconds"},
      {9.96, "10 seconds"},
      {59.6, "60 seconds"},
      {3600, "1 hour"},
      {90, "1.5 minutes"},
      {999.6 * 365.25 * 86400, "1000 years"},
      {2.0e3 * 365.25 * 86400, "2 thousand years"},
      {1.0e21 * 365.25 * 86400, "more than a trillion years"},
  };
  // The unit is chosen before rounding: 59.6 gives `60 seconds`, not a minute, and 999.6 years
  // gives `1000 years`. Values under ten keep one decimal unless it is zero, so 1.04 reads `1
  // second`, in the singular, and 9.96 reads `10 seconds`.
  for (const auto& c : cases) EXPECT_EQ(crack_time_text(c.seconds), c.text) << c.seconds;
}

TEST(Generators, WordListsAreSortedLowerCaseAndOfTheirSize) {
  // The sizes feed the entropy: in an even draw an adjective is worth log2(1450), about 10.5 bits,
  // and a noun log2(3064), about 11.6. Adding or removing words can therefore shift the preset
  // figures.
  EXPECT_EQ(adjectives().size(), 1450u);
  EXPECT_EQ(nouns().size(), 3064u);
  size_t shortest = SIZE_MAX;
  for (const auto* list : {&adjectives(), &nouns()}) {
    EXPECT_TRUE(std::is_sorted(list->begin(), list->end()));
    // Comparing neighbours finds every duplicate only because the list is sorted. A repeated word
    // would count twice in the size and overstate the bits.
    EXPECT_EQ(std::adjacent_find(list->begin(), list->end()), list->end());
    for (auto w : *list) {
      EXPECT_TRUE(std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; })) << w;
      shortest = std::min(shortest, w.size());
    }
  }
  // The four-character minimum in the passphrase test rests on this length.
  EXPECT_EQ(shortest, 2u);
  EXPECT_TRUE(adjectives_text().ends_with("\n"));
}

TEST(Generators, PlaceAndCapitalsReadTheirTwoForms) {
  using json::Json;
  EXPECT_EQ(json::decode<Place>(Json("anywhere")), Place::Anywhere);
  // The second form is an object whose single key names the variant and whose value is null.
  EXPECT_EQ(json::decode<Place>(Json::parse(R"({"anywhere": null})")), Place::Anywhere);
  EXPECT_EQ(json::decode<Capitals>(Json("random")), Capitals::Random);
  EXPECT_THROW(json::decode<Place>(Json("Anywhere")), json::DecodeError);
  EXPECT_THROW(json::decode<Place>(Json(3)), json::DecodeError);
  try {
    // `EXPECT_THROW` above already requires this input to fail; decoding it again gives access to
    // the message, which must list the accepted names.
    json::decode<Place>(Json("Anywhere"));
  } catch (const json::DecodeError& e) {
    EXPECT_EQ(std::string(e.what()), "unknown variant `Anywhere`, expected one of `none`, `end`, `anywhere`");
  }
}

}  // namespace
}  // namespace fw::vault
