/*
 * Draws passwords and passphrases with random_below and works out from the same spec how many bits
 * a guesser faces. Drawing and rating share the functions that build the alphabets, so the bits
 * are counted over the very characters drawn from; a change in how something is drawn needs the
 * matching change in its entropy function. The bits then become a rating, a guessing time and
 * finally JSON.
 */
#include "vault/generators.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/split.hpp"
#include "base/utf8.hpp"
#include "vault/secure_random.hpp"

namespace fw::vault {

namespace {

constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kPresetSymbols = "!@#$%^&*";
// Characters that are easily read as one another.
constexpr std::string_view kLookAlikes = "0O1lI|`'\"";

// The text as UTF-8 characters; a byte that is not UTF-8 stands for itself.
std::vector<std::string> characters(std::string_view text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    // At least one byte is consumed even when the decoder reports length 0; otherwise the loop
    // would never end.
    const size_t n = std::max<size_t>(1, decode_utf8(text, i).length);
    out.emplace_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// Keeps each character once, in order of first appearance, without the
// look-alikes when asked.
std::vector<std::string> drop_look_alikes(std::string_view text, bool avoid) {
  // Repeats have to go because characters are drawn by index: from "aab" an "a" would come twice
  // as often as "b", and the entropy would count 3 choices instead of 2.
  std::vector<std::string> kept;
  for (auto& c : characters(text)) {
    if (avoid && c.size() == 1 && kLookAlikes.find(c[0]) != std::string_view::npos) continue;
    if (std::find(kept.begin(), kept.end(), c) != kept.end()) continue;
    kept.push_back(std::move(c));
  }
  return kept;
}

// lgamma(n + 1) is the natural logarithm of n!, which avoids computing a factorial that would
// overflow. For n = 4 this gives log2(24), about 4.58; for 0 it gives 0.
double log2_factorial(double n) { return std::lgamma(n + 1.0) / std::log(2.0); }

// Places `piece` by `place` into the word (characters).
void place_into(std::vector<std::string>& word, Place place, std::string piece) {
  switch (place) {
    case Place::None:
      return;
    case Place::End:
      word.push_back(std::move(piece));
      return;
    case Place::Anywhere: {
      // A word of 4 characters has 5 places, from before the first to after the last, hence the +
      // 1.
      uint32_t at = random_below(static_cast<uint32_t>(word.size() + 1));
      word.insert(word.begin() + at, std::move(piece));
      return;
    }
  }
}

// Changes ASCII letters only; other characters stay as they are.
void upper_case(std::string& c) {
  if (c.size() == 1 && c[0] >= 'a' && c[0] <= 'z') c[0] = static_cast<char>(c[0] - 'a' + 'A');
}

// The entropy of random positions is counted with this length for every word, so longer words are
// never overrated.
size_t shortest_word() {
  static const size_t shortest = [] {
    size_t n = SIZE_MAX;
    for (auto w : adjectives()) n = std::min(n, w.size());
    for (auto w : nouns()) n = std::min(n, w.size());
    return n;
  }();
  return shortest;
}

double round1(double v) { return std::round(v * 10.0) / 10.0; }

}  // namespace

const std::vector<std::string_view>& adjectives() {
  // Split once, on first use; the views point into the embedded text and own nothing.
  static const auto list = split_nonempty(adjectives_text(), '\n');
  return list;
}

const std::vector<std::string_view>& nouns() {
  static const auto list = split_nonempty(nouns_text(), '\n');
  return list;
}

std::optional<PasswordSpec> password_preset(std::string_view name) {
  struct Row {
    std::string_view name;
    uint32_t lower, upper, digits, symbols;
    bool avoid;
  };
  // The counts are lower-case, upper-case, digits and symbols, so "strong" has 6 + 4 + 3 + 3 = 16
  // characters. The symbol set is filled in even where the symbol count is 0, so raising only that
  // count draws from this set and not from the larger default.
  static constexpr Row kRows[] = {
      {"strong", 6, 4, 3, 3, true},     {"long", 9, 7, 4, 4, false}, {"read-aloud", 7, 5, 4, 0, true},
      {"api-key", 22, 0, 10, 0, false}, {"wifi", 8, 6, 6, 0, true},  {"pin", 0, 0, 6, 0, false},
  };
  for (const Row& r : kRows)
    if (r.name == name)
      return PasswordSpec{r.lower, r.upper, r.digits, r.symbols, std::string(kPresetSymbols), r.avoid};
  return std::nullopt;
}

std::optional<PassphraseSpec> passphrase_preset(std::string_view name) {
  struct Row {
    std::string_view name;
    uint32_t words;
    std::string_view separator;
    Capitals capitals;
    Place number, symbol;
  };
  static constexpr Row kRows[] = {
      {"easy", 4, "-", Capitals::First, Place::End, Place::None},
      {"strong", 5, "-", Capitals::First, Place::End, Place::None},
      {"master", 6, " ", Capitals::None, Place::None, Place::None},
      {"strict", 4, ".", Capitals::Random, Place::Anywhere, Place::End},
  };
  for (const Row& r : kRows)
    if (r.name == name)
      return PassphraseSpec{r.words,  std::string(r.separator),   r.capitals, r.number,
                            r.symbol, std::string(kPresetSymbols)};
  return std::nullopt;
}

std::vector<PasswordClass> password_alphabets(const PasswordSpec& spec) {
  const std::string_view symbols = spec.symbol_set.empty() ? kDefaultSymbols : std::string_view(spec.symbol_set);
  const std::pair<uint32_t, std::string_view> pairs[] = {
      {spec.lowercase, kLower}, {spec.uppercase, kUpper}, {spec.digits, kDigits}, {spec.symbols, symbols}};
  std::vector<PasswordClass> out;
  for (const auto& [count, text] : pairs) {
    if (count == 0) continue;
    auto alphabet = drop_look_alikes(text, spec.avoid_look_alikes);
    // A symbol set of just "|" is emptied by avoid_look_alikes; the class then drops out and the
    // password is shorter by its count.
    if (alphabet.empty()) continue;
    out.push_back(PasswordClass{count, std::move(alphabet)});
  }
  return out;
}

std::string make_password(const PasswordSpec& spec) {
  std::vector<std::string> drawn;
  for (const auto& cls : password_alphabets(spec))
    for (uint32_t i = 0; i < cls.count; ++i)
      drawn.push_back(cls.alphabet[random_below(static_cast<uint32_t>(cls.alphabet.size()))]);
  // The characters were drawn class by class, so without this shuffle all lower-case letters would
  // come first. j may equal i - 1, leaving a character in place; excluding that would make some
  // orders impossible.
  for (size_t i = drawn.size(); i > 1; --i) {
    size_t j = random_below(static_cast<uint32_t>(i));
    std::swap(drawn[i - 1], drawn[j]);
  }
  std::string out;
  for (auto& c : drawn) out += c;
  return out;
}

double password_entropy_bits(const PasswordSpec& spec) {
  auto classes = password_alphabets(spec);
  double bits = 0;
  double total = 0;
  double placements = 0;
  for (const auto& cls : classes) {
    bits += cls.count * std::log2(static_cast<double>(cls.alphabet.size()));
    total += cls.count;
    placements -= log2_factorial(cls.count);
  }
  // Adds the number of ways to arrange the classes, total! / (count! of each class). For 2
  // lower-case letters and 1 digit that is 3! / (2! 1!) = 3, so 9.40 + 3.32 bits for the
  // characters gain 1.58 and make 14.31. With a single class the terms would cancel.
  if (classes.size() >= 2) bits += log2_factorial(total) + placements;
  return bits;
}

std::string make_passphrase(const PassphraseSpec& spec) {
  const auto symbols =
      drop_look_alikes(spec.symbol_set.empty() ? kDefaultSymbols : std::string_view(spec.symbol_set), false);
  std::string out;
  for (uint32_t i = 0; i < spec.words; ++i) {
    // Words alternate, beginning with an adjective; passphrase_entropy_bits relies on this when it
    // splits the count.
    const auto& list = i % 2 == 0 ? adjectives() : nouns();
    auto word = characters(list[random_below(static_cast<uint32_t>(list.size()))]);
    // Capitals come first, while the word still holds only its own letters, so that a random one
    // cannot land on an added digit or symbol. The digit precedes the symbol: with both at End, a
    // word ends like "7!".
    if (spec.capitals == Capitals::First && !word.empty()) upper_case(word.front());
    if (spec.capitals == Capitals::Random && !word.empty())
      upper_case(word[random_below(static_cast<uint32_t>(word.size()))]);
    if (spec.number != Place::None) place_into(word, spec.number, std::string(1, char('0' + random_below(10))));
    if (spec.symbol != Place::None && !symbols.empty())
      place_into(word, spec.symbol, symbols[random_below(static_cast<uint32_t>(symbols.size()))]);
    if (i > 0) out += spec.separator;
    for (auto& c : word) out += c;
  }
  return out;
}

double passphrase_entropy_bits(const PassphraseSpec& spec) {
  const double u = spec.words;
  const double a = static_cast<double>(adjectives().size());
  const double n = static_cast<double>(nouns().size());
  const double m = static_cast<double>(shortest_word());
  const auto symbols =
      drop_look_alikes(spec.symbol_set.empty() ? kDefaultSymbols : std::string_view(spec.symbol_set), false);
  const double t = static_cast<double>(symbols.size());
  // The "strong" preset has 5 words, 3 adjectives and 2 nouns: 3 × 10.50 + 2 × 11.58 bits, plus 5
  // × 3.32 for the digits, is about 71.3. Capitals::First adds nothing because its position is
  // fixed.
  double bits = std::ceil(u / 2) * std::log2(a) + std::floor(u / 2) * std::log2(n);
  if (spec.capitals == Capitals::Random) bits += u * std::log2(m);
  // Per word this is the choice of digit and of place; with a shortest word of 2 letters, log2(10)
  // + log2(3), about 4.91 bits.
  if (spec.number == Place::Anywhere) bits += u * (std::log2(10.0) + std::log2(m + 1));
  if (spec.number == Place::End) bits += u * std::log2(10.0);
  if (t > 0 && spec.symbol == Place::Anywhere) bits += u * (std::log2(t) + std::log2(m + 1));
  if (t > 0 && spec.symbol == Place::End) bits += u * std::log2(t);
  return bits;
}

std::string crack_time_text(double seconds) {
  // Written as a negation so that NaN ends here too.
  if (!(seconds >= 1)) return "less than a second";
  struct Unit {
    const char* name;
    double limit;
  };
  static constexpr Unit kUnits[] = {{"second", 60},          {"minute", 60},         {"hour", 24},
                                    {"day", 365.25},         {"year", 1000},         {"thousand years", 1000},
                                    {"million years", 1000}, {"billion years", 1000}};
  double value = seconds;
  // Each limit is how many of the unit make the next one. 10,000,000 seconds become 166,667
  // minutes, 2,778 hours and then 115.7 days, which is below 365.25 and reads "116 days". Infinity
  // passes every unit and gets the last sentence.
  for (const Unit& unit : kUnits) {
    if (value < unit.limit) {
      char number[64];
      if (value < 10) {
        std::snprintf(number, sizeof number, "%.1f", value);
        std::string text = number;
        // "1.0" becomes "1", which also keeps the unit singular below, and 9.96, printed as
        // "10.0", becomes "10".
        if (text.size() > 2 && text.ends_with(".0")) text.resize(text.size() - 2);
        std::snprintf(number, sizeof number, "%s", text.c_str());
      } else {
        std::snprintf(number, sizeof number, "%.0f", std::round(value));
      }
      std::string text = std::string(number) + " " + unit.name;
      if (std::string_view(unit.name).find(' ') == std::string_view::npos && std::string_view(number) != "1")
        text += "s";
      return text;
    }
    value /= unit.limit;
  }
  return "more than a trillion years";
}

PasswordStrength password_strength(std::vector<std::string> values, double bits) {
  PasswordStrength out;
  out.values = std::move(values);
  out.bits = round1(bits);
  // 27.96 bits are shown as 28 but still rated "Very weak", since the limits apply to the
  // unrounded value.
  out.strength = bits < 28   ? "Very weak"
                 : bits < 50 ? "Weak"
                 : bits < 64 ? "Fair"
                 : bits < 80 ? "Strong"
                             : "Very strong";
  // On average half of the possibilities are tried, hence bits - 1. A 6-digit PIN has about 19.93
  // bits, so 500,000 guesses, far less than a second.
  out.offline_crack_time = crack_time_text(std::pow(2.0, bits - 1) / 1e10);
  return out;
}

nlohmann::ordered_json password_strength_json(const PasswordStrength& s) {
  nlohmann::ordered_json j;
  j["values"] = s.values;
  j["bits"] = s.bits;
  j["strength"] = s.strength;
  j["offline_crack_time"] = s.offline_crack_time;
  return j;
}

}  // namespace fw::vault
