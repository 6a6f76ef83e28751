// Secret references on the command line: every accepted form and the
// sentence of each refused one.
#include "vault/secret_ref.hpp"

#include <gtest/gtest.h>

namespace fw::vault {
namespace {

TEST(SecretReference, ReadsEveryForm) {
  struct Case {
    const char* word;
    const char* path;
    // No field and an empty field are different results: /db# expects nullopt, while
    // vault:secret/db# expects an empty string.
    std::optional<std::string> field;
  } cases[] = {
      {"{{ secret:/db#password }}", "/db", "password"},
      {"secret:/db#password", "/db", "password"},
      {"vault:/db#password", "/db", "password"},
      {"/db#password", "/db", "password"},
      {"  /db#password\t", "/db", "password"},
      {"\xc2\xa0/db#password", "/db", "password"},
      {"/db#", "/db", std::nullopt},
      {"/db", "/db", std::nullopt},
      {"/a#b#c", "/a", "b#c"},
      {"op://My Vault/Login/api key", "/My-Vault/Login", "api-key"},
      {"op://a/b/c/d", "/a/b", "c.d"},
      {"op://a//b/c", "/a/b", "c"},
      {"vault:secret/data/app/db#password", "/app/db", "password"},
      {"<path:secret/data/app/db#password>", "/app/db", "password"},
      {"vault:secret/app/db#password", "/app/db", "password"},
      {"vault:kv/data/app#token", "/app", "token"},
      {"vault:mount/data/app#k", "/mount/app", "k"},
      {"vault:secret/db#", "/db", ""},
      {"${project.config.KEY}", "/project/config", "KEY"},
      {"{{${a.b.C}}}", "/a/b", "C"},
  };
  for (const auto& c : cases) {
    auto r = parse_secret_reference(c.word);
    // Stops the test at the first refused word, since the next line dereferences the result.
    ASSERT_TRUE(r) << c.word << ": " << r.message();
    EXPECT_EQ(*r, (SecretRef{c.path, c.field})) << c.word;
  }
}

TEST(SecretReference, RefusesWithASentenceThatRepeatsTheWord) {
  const std::string plain = ": a secret is written /path or /path#field (or op://, vault:, ${a.b.KEY}).";
  struct Case {
    const char* word;
    std::string sentence;
  } cases[] = {
      {"db#password", "db#password" + plain},
      {"/", "/" + plain},
      {"#field", "#field" + plain},
      {" db ", " db " + plain},
      {"${KEY", "${KEY" + plain},
      {"{{secret:/db", "{{secret:/db" + plain},
      {"op://Vault/Item", "op://Vault/Item: 1Password references are op://vault/item/field."},
      {"vault:secret/db", "vault:secret/db: a Vault reference is path#key."},
      {"${KEY}", "${KEY}: write ${project.config.KEY}, or a /path#field."},
  };
  for (const auto& c : cases) {
    auto r = parse_secret_reference(c.word);
    ASSERT_FALSE(r) << c.word;
    // Compares the whole sentence, so rewording a refusal in the parser means changing this table,
    // and the db#password case in the terminal client's tests.
    EXPECT_EQ(r.message(), c.sentence);
  }
}

}  // namespace
}  // namespace fw::vault
