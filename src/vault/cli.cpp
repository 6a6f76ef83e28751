#include "vault/cli.hpp"

#include <cstdio>
#include <filesystem>
#include <iostream>

namespace fw::vault {

const std::string& cli_help_text() {
  static const std::string text =
      "fennowick secret \u2014 the Fennowick Secret Vault in a terminal (Fennowick must be running)\n"
      "\n"
      "  list [/folder] [--query text] [--json]   secrets and their fields; never a Secret value\n"
      "  show /path [--json]                      one secret; Text values shown, Secret ones as \u2022\u2022\u2022\u2022\n"
      "  set /path[#field] [--stdin] [--text]     save a value: typed into Fennowick (default) or read from stdin\n"
      "  rm /path[#field]                         remove a field, or a whole secret (to the Secret Vault's trash)\n"
      "  import FILE|- --to /path [--replace]     .env / .properties / YAML / JSON as fields of /path, Secret\n"
      "  run [--env NAME=VALUE]... [--env-file F]... [--from /path] [--syntax S] [--no-mask] -- COMMAND...\n"
      "                                           COMMAND with secrets in its environment; their values masked in "
      "its output\n"
      "  get REFERENCE [--allow-pipe]             print one value (to a terminal only, unless --allow-pipe)\n"
      "  inject [-i IN] [-o OUT] [--force]        fill the references in a template (stdin) into OUT (or stdout)\n"
      "\n"
      "References: {{secret:/path#field}}, op://Vault/Item/field (1Password), vault:secret/data/path#key or\n"
      "<path:secret/data/path#key> (HashiCorp Vault), and with --syntax dotenv --from /path: ${NAME}.\n"
      "--syntax auto (default: secret, op, vault), secret, op, vault, dotenv; combine with commas.\n"
      "--from /path: every field of /path as an environment variable.\n"
      "\n"
      "Each use is approved in Fennowick: run once or for a time you choose; get, inject, set, rm and\n"
      "import every time.";
  return text;
}

Result<int> secret_cli_main(const std::vector<std::string>& words) {
  if (words.empty() || words[0] == "help" || words[0] == "-h" || words[0] == "--help") {
    std::cout << cli_help_text() << "\n";
    return 0;
  }
  static const char* verbs[] = {"list", "show", "set", "rm", "import", "run", "get", "inject"};
  for (const char* verb : verbs) {
    if (words[0] == verb) return fail("Terminal access to the Secret Vault is not available in this build.");
  }
  return fail("unknown command " + words[0] + ".\n\n" + cli_help_text());
}

std::optional<int> cli_dispatch(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  if (args.size() >= 2 && args[1] == "secret") {
    std::vector<std::string> words(args.begin() + 2, args.end());
    auto result = secret_cli_main(words);
    if (!result) {
      std::cerr << "fennowick: " << result.message() << "\n";
      return 1;
    }
    return *result;
  }
  if (std::filesystem::path(args[0]).filename() == "fennowick") {
    if (args.size() < 2 || args[1] == "help" || args[1] == "-h" || args[1] == "--help") {
      std::cout << cli_help_text() << "\n";
      return 0;
    }
    std::cerr << "fennowick: unknown command " << args[1] << ". Commands are under `fennowick secret`.\n\n"
              << cli_help_text() << "\n";
    return 2;
  }
  return std::nullopt;
}

}  // namespace fw::vault
