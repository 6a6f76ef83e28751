#pragma once
// Random passwords and passphrases from the operating system's random
// source, and their strength. Pure functions without state; the MCP
// generator tools pick a preset, override its fields and call these.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::vault {

// Where each passphrase word gets a digit or a symbol.
enum class Place { None, End, Anywhere };
// Which letter of each passphrase word is upper-case.
enum class Capitals { None, First, Random };

struct PasswordSpec {
  uint32_t lowercase = 0;
  uint32_t uppercase = 0;
  uint32_t digits = 0;
  uint32_t symbols = 0;
  std::string symbol_set;  // empty: the default symbol set
  bool avoid_look_alikes = false;
};

struct PassphraseSpec {
  uint32_t words = 0;
  std::string separator;
  Capitals capitals = Capitals::None;
  Place number = Place::None;
  Place symbol = Place::None;
  std::string symbol_set;  // empty: the default symbol set
};

struct PasswordStrength {
  std::vector<std::string> values;
  double bits = 0;  // rounded to one decimal place
  std::string strength;
  std::string offline_crack_time;
};

inline constexpr std::string_view kDefaultSymbols = "!@#$%^&*()_+-=[]{}|;:,.<>?";

// Presets by exact name ("strong", "long", "read-aloud", "api-key", "wifi",
// "pin"; passphrases "easy", "strong", "master", "strict"); nothing for an
// unknown name.
std::optional<PasswordSpec> password_preset(std::string_view name);
std::optional<PassphraseSpec> passphrase_preset(std::string_view name);

// One class of a password: how many characters come from which alphabet
// (one UTF-8 character per element, repeats and look-alikes removed).
struct PasswordClass {
  uint32_t count = 0;
  std::vector<std::string> alphabet;
};
// The classes that contribute: lower-case, upper-case, digits, symbols, in
// this order, without those whose count is 0 or whose alphabet is empty.
std::vector<PasswordClass> password_alphabets(const PasswordSpec& spec);

std::string make_password(const PasswordSpec& spec);
double password_entropy_bits(const PasswordSpec& spec);
std::string make_passphrase(const PassphraseSpec& spec);
double passphrase_entropy_bits(const PassphraseSpec& spec);

// The rating of the unrounded bits, with the values.
PasswordStrength password_strength(std::vector<std::string> values, double bits);
// The average offline guessing time at 10^10 guesses a second, in words.
std::string crack_time_text(double seconds);

// {values, bits, strength, offline_crack_time}, in this order.
nlohmann::ordered_json password_strength_json(const PasswordStrength& strength);

// The embedded word lists: one lower-case word per line, sorted, no
// repeats; 1,450 adjectives and 3,064 nouns, the shortest word (a noun)
// of 2 letters.
std::string_view adjectives_text();
std::string_view nouns_text();
const std::vector<std::string_view>& adjectives();
const std::vector<std::string_view>& nouns();

}  // namespace fw::vault
