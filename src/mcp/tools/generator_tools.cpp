/*
 * Builds the answers for random passwords and passphrases and registers both as tools. A call
 * picks a named preset, lays the caller's arguments over a copy of it, bounds the numbers, draws
 * the values and returns them as JSON with their strength. Arguments that cannot be met become a
 * refusal sentence before anything is drawn. The functions share no state; the limits below hold
 * for whatever the schemas let through.
 */
#include "mcp/tools/generator_tools.hpp"

#include <algorithm>

#include "mcp/params/system_args.hpp"
#include "mcp/tools/call.hpp"
#include "mcp/tools/catalog.hpp"
#include "mcp/tools/result_text.hpp"
#include "vault/generators.hpp"

namespace fw::mcp {

namespace {

// Applies to each class on its own, so one password can reach 4 × 256 = 1024 characters.
constexpr uint64_t kMaxClassCount = 256;
constexpr uint64_t kMaxValues = 20;

// An absent count and 0 both give one value, and 50 is cut to 20, so the loops below run at least
// once and the strength has a value to describe.
uint64_t value_count(const std::optional<uint64_t>& count) {
  return std::clamp<uint64_t>(count.value_or(1), 1, kMaxValues);
}

// There is no lower bound, because 0 is how a caller drops a class that the preset includes.
// Taking the minimum in 64 bits before the cast matters: a huge argument ends up as 256 instead of
// wrapping to some small number. The preset's own count passes through the same cap.
uint32_t class_count(const std::optional<uint64_t>& given, uint32_t preset) {
  return static_cast<uint32_t>(std::min<uint64_t>(given.value_or(preset), kMaxClassCount));
}

// Repeats the "strong" fallback of both bodies, so the summary names the preset used when none was
// given; change the three together.
std::string preset_summary(const std::optional<std::string>& preset) { return preset.value_or("strong"); }

}  // namespace

ToolOutcome generate_password_body(const PasswordArgs& args) {
  const std::string name = args.preset.value_or("strong");
  // An unknown name is refused instead of falling back to the default, so a misspelt preset cannot
  // quietly give a different strength.
  auto preset = vault::password_preset(name);
  if (!preset) return fail("Unknown preset " + name + "; use strong, long, read-aloud, api-key, wifi or pin.");
  vault::PasswordSpec spec = *preset;
  spec.lowercase = class_count(args.lowercase, spec.lowercase);
  spec.uppercase = class_count(args.uppercase, spec.uppercase);
  spec.digits = class_count(args.digits, spec.digits);
  spec.symbols = class_count(args.symbols, spec.symbols);
  if (args.symbol_set) spec.symbol_set = *args.symbol_set;
  if (args.avoid_look_alikes) spec.avoid_look_alikes = *args.avoid_look_alikes;
  // Each count is at most 256 by now, so this 32-bit sum cannot overflow. It has to follow the
  // overrides, since a caller may set every class of the preset to 0.
  if (spec.lowercase + spec.uppercase + spec.digits + spec.symbols == 0) return fail("Ask for at least one character.");
  // A class asked for but left with nothing to draw from (look-alikes
  // removed from every symbol given) would silently make a shorter value.
  const auto classes = vault::password_alphabets(spec);
  // Example: 12 lowercase and 2 symbols ask for 14 characters; if the symbol class has nothing
  // left to draw, only 12 are counted and the request is refused.
  uint64_t drawn = 0;
  for (const auto& c : classes) drawn += c.count;
  if (drawn != uint64_t{spec.lowercase} + spec.uppercase + spec.digits + spec.symbols)
    return fail(
        "The symbol set has no characters left to choose from once look-alikes are left out; give other "
        "symbols or set avoid_look_alikes to false.");
  std::vector<std::string> values;
  const uint64_t count = value_count(args.count);
  for (uint64_t i = 0; i < count; ++i) values.push_back(vault::make_password(spec));
  // The entropy is worked out from the spec and not from the drawn values, so one figure holds for
  // all of them.
  return result_json(
      vault::password_strength_json(vault::password_strength(std::move(values), vault::password_entropy_bits(spec))));
}

ToolOutcome generate_passphrase_body(const PassphraseArgs& args) {
  const std::string name = args.preset.value_or("strong");
  auto preset = vault::passphrase_preset(name);
  if (!preset) return fail("Unknown preset " + name + "; use easy, strong, master or strict.");
  vault::PassphraseSpec spec = *preset;
  // The preset's word count goes through the same clamp as the caller's: 0 becomes 3 and 25
  // becomes 10.
  spec.words = static_cast<uint32_t>(std::clamp<uint64_t>(args.words.value_or(spec.words), 3, 10));
  if (args.separator) spec.separator = *args.separator;
  if (args.symbol_set) spec.symbol_set = *args.symbol_set;
  if (args.capitals) spec.capitals = *args.capitals;
  if (args.number) spec.number = *args.number;
  if (args.symbol) spec.symbol = *args.symbol;
  std::vector<std::string> values;
  const uint64_t count = value_count(args.count);
  for (uint64_t i = 0; i < count; ++i) values.push_back(vault::make_passphrase(spec));
  return result_json(
      vault::password_strength_json(vault::password_strength(std::move(values), vault::passphrase_entropy_bits(spec))));
}

// Each schema is built just before its tool is added, and a schema that fails ends the function
// there. A failure at the second one therefore comes back with the first tool already in the
// catalog.
Status add_generator_tools(ToolRouter& catalog) {
  const ToolHints local_read_only{true, std::nullopt, std::nullopt, false};
  FW_TRY(nlohmann::ordered_json password_schema, input_schema_for<PasswordArgs>());
  catalog.add(make_tool<PasswordArgs>(
      "generate_password",
      "Make random passwords with the system's cryptographic generator, as Fennowick' Random Passwords does: exact "
      "counts of lowercase, uppercase, digits and symbols, with the strength in bits. Use this rather than inventing "
      "a password. Nothing is stored or logged.",
      local_read_only, std::move(password_schema), [](const PasswordArgs& a) { return preset_summary(a.preset); },
      [](McpServer&, const PasswordArgs& a) { return generate_password_body(a); }));
  FW_TRY(nlohmann::ordered_json passphrase_schema, input_schema_for<PassphraseArgs>());
  catalog.add(make_tool<PassphraseArgs>(
      "generate_passphrase",
      "Make random passphrases from Fennowick' word lists (1,450 adjectives and 3,064 nouns, alternating) with the "
      "system's cryptographic generator, optionally with capitals, digits and symbols, with the strength in bits. "
      "Nothing is stored or logged.",
      local_read_only, std::move(passphrase_schema), [](const PassphraseArgs& a) { return preset_summary(a.preset); },
      [](McpServer&, const PassphraseArgs& a) { return generate_passphrase_body(a); }));
  return {};
}

}  // namespace fw::mcp
