/*
 * Declares what each Secret Vault tool accepts as plain structs, each with a static table that
 * ties JSON names to the members they fill. An entry in fields() is built from the name, a pointer
 * to member and the help text for that argument. The entries, not the members, say whether an
 * argument is required, so a new argument needs both a member and an entry. Limits and formats
 * given in the help texts are not checked by the structs themselves.
 */
#pragma once
// Argument records of the Secret Vault tools. `secret_list`, `secret_read`
// and `secret_ask` send theirs to the window (window_form); `secret_run`
// keeps its own in the back end.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "mcp/params/record.hpp"

namespace fw::mcp {

// `secret_list`.
struct SecretListArgs {
  // Nullopt means all folders; the optional keeps that apart from an empty string that was really
  // sent.
  std::optional<std::string> folder;
  std::optional<std::string> query;

  static constexpr std::string_view kName = "SecretListArgs";
  static auto fields() {
    using namespace params;
    return std::tuple{
        optional_null_default<OptStr>("folder", &SecretListArgs::folder,
                                      "A folder of the Secret Vault, e.g. \"/aws\". Omit for all."),
        optional_null_default<OptStr>("query", &SecretListArgs::query,
                                      "Part of a path or field name to look for, e.g. \"github\"."),
    };
  }
};

// `secret_read`; the same window form as ApiPathArg.
struct SecretPathArg {
  std::string path;

  static constexpr std::string_view kName = "SecretPathArg";
  static auto fields() {
    // One entry still goes into a tuple, so this record has the same shape as those with several.
    return std::tuple{params::required<params::Str>("path", &SecretPathArg::path,
                                                    "The secret's path, e.g. \"/s3/dev\", as secret_list returns it.")};
  }
};

// `secret_run`.
struct SecretRunArgs {
  std::string program;
  std::vector<std::string> args;
  // Plain strings here: the NAME= form and the need for at least one secret stand in the help
  // text, while the type would hold an empty list just as well.
  std::vector<std::string> env;
  std::optional<std::string> cwd;
  // Holds no default of its own. An omitted value stays nullopt, and the 120 and 600 of the help
  // text have to be applied where the record is used.
  std::optional<uint64_t> timeout_seconds;

  static constexpr std::string_view kName = "SecretRunArgs";
  static auto fields() {
    using namespace params;
    return std::tuple{
        required<Str>("program", &SecretRunArgs::program,
                      "The program, e.g. \"psql\" or \"/usr/local/bin/aws\". It runs directly, with no shell: no "
                      "pipes, `&&` or $VARIABLES expanded in its arguments."),
        defaulted<value::List<Str>>("args", &SecretRunArgs::args, {},
                                    "Its arguments, one item each. A secret never goes here: use `env`."),
        required<value::List<Str>>("env", &SecretRunArgs::env,
                                   "Environment variables, each \"NAME={{secret:/path#field}}\" as secret_list gives "
                                   "them, or \"NAME=plain text\". At least one must use a secret."),
        optional_null_default<OptStr>("cwd", &SecretRunArgs::cwd,
                                      "The folder to run in, as an absolute path. Defaults to the user's home folder."),
        optional_null_default<value::Nullable<value::U64>>("timeout_seconds", &SecretRunArgs::timeout_seconds,
                                                           "Seconds before it is stopped: 120 by default, 600 at "
                                                           "most."),
    };
  }
};

// `secret_ask`.
struct SecretAskArgs {
  std::string path;
  // Nullopt has a meaning of its own: by the help text it asks for a new secret that is one value,
  // so "/github" alone and "/github" with "token" are different requests.
  std::optional<std::string> field;
  std::optional<std::string> reason;

  static constexpr std::string_view kName = "SecretAskArgs";
  static auto fields() {
    using namespace params;
    return std::tuple{
        required<Str>("path", &SecretAskArgs::path, "The secret's path, e.g. \"/github\". Made if it does not exist."),
        optional_null_default<OptStr>("field", &SecretAskArgs::field,
                                      "The field to set, e.g. \"token\" or \"creds.key\". Needed when the secret "
                                      "exists; omit to make a new secret that is one value."),
        optional_null_default<OptStr>("reason", &SecretAskArgs::reason,
                                      "Shown to the user in the prompt: what the value is for, e.g. \"GitHub token "
                                      "with repo scope\"."),
    };
  }
};

}  // namespace fw::mcp
