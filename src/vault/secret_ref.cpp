/*
 * Turns one command-line word into a path and an optional field, judging by its spelling alone.
 * parse_secret_reference trims the word, takes off one {{ }} wrapper and picks a reader by prefix;
 * plain_form gets what no prefix claims. Each reader receives the word as typed beside the
 * stripped text, so that a failure can repeat what the user wrote. No state is kept, and whether
 * the secret exists is not looked at here.
 */
#include "vault/secret_ref.hpp"

#include <vector>

#include "base/utf8.hpp"

namespace fw::vault {

namespace {

// Keeps empty pieces: "a//b" gives "a", "" and "b", and empty text gives one empty piece, so the
// result always has a back(). The pieces are views into the text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The piece trimmed, every run of white space inside it one "-".
std::string dashed(std::string_view piece) {
  std::string out;
  bool gap = false;
  for (unsigned char c : trim_unicode_white_space(piece)) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      gap = true;
      continue;
    }
    // The dash waits for the next visible character, so a run of blanks gives one: "My  Login"
    // becomes "My-Login".
    if (gap && !out.empty()) out += '-';
    gap = false;
    out += static_cast<char>(c);
  }
  return out;
}

Result<SecretRef> plain_form(std::string_view word, std::string_view text) {
  size_t hash = text.find('#');
  std::string_view path = text.substr(0, hash);
  std::optional<std::string> field;
  // A bare "#" at the end counts as no field: "/app/db#" means the whole secret, like "/app/db".
  if (hash != std::string_view::npos && hash + 1 < text.size()) field = std::string(text.substr(hash + 1));
  if (path.size() < 2 || path[0] != '/')
    return fail(std::string(word) + ": a secret is written /path or /path#field (or op://, vault:, ${a.b.KEY}).");
  return SecretRef{std::string(path), field};
}

// "Private/My Login/api/key" gives the path "/Private/My-Login" and the field "api.key". Empty
// pieces from doubled slashes are dropped before the count.
Result<SecretRef> one_password_form(std::string_view word, std::string_view text) {
  std::vector<std::string> pieces;
  for (auto piece : split(text, '/'))
    if (!piece.empty()) pieces.push_back(dashed(piece));
  if (pieces.size() < 3) return fail(std::string(word) + ": 1Password references are op://vault/item/field.");
  std::string field = pieces[2];
  for (size_t i = 3; i < pieces.size(); ++i) field += "." + pieces[i];
  return SecretRef{"/" + pieces[0] + "/" + pieces[1], field};
}

void strip_prefix(std::string_view& text, std::string_view prefix) {
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
}

Result<SecretRef> vault_form(std::string_view word, std::string_view text) {
  size_t hash = text.find('#');
  if (hash == std::string_view::npos) return fail(std::string(word) + ": a Vault reference is path#key.");
  std::string field(text.substr(hash + 1));
  std::string_view path = text.substr(0, hash);
  while (path.starts_with("/")) path.remove_prefix(1);
  while (path.ends_with("/")) path.remove_suffix(1);
  // The longer prefixes go first: were "secret/" taken off before them, "secret/data/app" would
  // end as "/data/app" instead of "/app".
  strip_prefix(path, "secret/data/");
  strip_prefix(path, "kv/data/");
  std::string rest(path);
  // Only a "data" directly after a one-piece mount is dropped: "team/data/app" becomes "team/app",
  // while "a/b/data/c" stays whole.
  if (size_t data = rest.find("/data/");
      data != std::string::npos && rest.substr(0, data).find('/') == std::string::npos)
    rest.erase(data, 5);  // mount/data/rest -> mount/rest
  std::string_view reduced = rest;
  strip_prefix(reduced, "secret/");
  strip_prefix(reduced, "kv/");
  return SecretRef{"/" + std::string(reduced), field};
}

// The last piece is the field, the others the path: "shop.prod.DB_URL" gives "/shop/prod" and
// "DB_URL".
Result<SecretRef> dotenv_form(std::string_view word, std::string_view text) {
  auto pieces = split(text, '.');
  if (pieces.size() < 2) return fail(std::string(word) + ": write ${project.config.KEY}, or a /path#field.");
  std::string path;
  for (size_t i = 0; i + 1 < pieces.size(); ++i) path += "/" + std::string(pieces[i]);
  return SecretRef{path, std::string(pieces.back())};
}

}  // namespace

Result<SecretRef> parse_secret_reference(std::string_view word) {
  std::string_view text = trim_unicode_white_space(word);
  if (text.starts_with("{{") && utf8_char_count(text) >= 4 && text.ends_with("}}"))
    text = trim_unicode_white_space(text.substr(2, text.size() - 4));

  if (text.starts_with("op://")) return one_password_form(word, text.substr(5));
  if (text.starts_with("<path:") && text.ends_with(">")) return vault_form(word, text.substr(6, text.size() - 7));
  if (text.starts_with("vault:")) {
    std::string_view rest = text.substr(6);
    // A slash after the prefix marks a path to keep as written, so none of the mount reductions of
    // vault_form apply to it.
    if (rest.starts_with("/")) return plain_form(word, rest);
    return vault_form(word, rest);
  }
  if (text.starts_with("${") && utf8_char_count(text) > 2 && text.ends_with("}"))
    return dotenv_form(word, text.substr(2, text.size() - 3));
  if (text.starts_with("secret:")) return plain_form(word, text.substr(7));
  return plain_form(word, text);
}

}  // namespace fw::vault
