/*
 * Runs the `secret` commands in a terminal: it decides whether the process arguments are meant for
 * it, picks the verb, sends a JSON request and prints the answer. The words are parsed once, when
 * Client is built, into options, positional words and the command after `--`. A verb checks its
 * words and reads its input before its single request, so a usage mistake is reported without
 * sending one. Failures travel up as Result messages to cli_dispatch, which prints them to
 * standard error and returns 1.
 */
#include "vault/cli.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/helpers.hpp"
#include "app/json_reader.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "vault/cli_request.hpp"
#include "vault/helper_files.hpp"
#include "vault/masking.hpp"
#include "vault/secret_ref.hpp"
#include "vault/terminal_request.hpp"
#include "vault/text.hpp"

namespace fw::vault {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The text is built on the first call and returned by reference. It ends without a newline, which
// the callers add.
const std::string& cli_help_text() {
  static const std::string text =
      "fennowick secret \u2014 the Fennowick Secret Vault in a terminal (Fennowick must be running)\n"
      "\n"
      "  list [/folder] [--query text] [--json]   secrets and their fields; never a Secret value\n"
      "  show /path [--json]                      one secret; Text values shown, Secret ones as "
      "\u2022\u2022\u2022\u2022\n"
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

// ---- words -------------------------------------------------------------------

std::optional<std::string> CliArgs::last(const std::string& name) const {
  // The last occurrence wins: `--to /a --to /b` gives /b. An option given without a value yields
  // an empty string, not nullopt.
  auto it = options.find(name);
  if (it == options.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

// Values keep their command-line order, which run_program carries over to its pairs and env files.
std::vector<std::string> CliArgs::all(const std::string& name) const {
  auto it = options.find(name);
  return it == options.end() ? std::vector<std::string>{} : it->second;
}

// Sorts words into options, flags, positional words and a command, without rejecting unknown
// options. For example, `--env A=1 -- npm start` gives the option --env with "A=1" and the command
// {npm, start}.
CliArgs parse_cli_options(const std::vector<std::string>& words) {
  static const char* const kValueOptions[] = {"-i",      "-o",       "--to",     "--env",     "--from",
                                              "--query", "--syntax", "--reason", "--env-file"};
  auto is_value_option = [](std::string_view w) {
    for (const char* o : kValueOptions)
      if (w == o) return true;
    return false;
  };
  CliArgs args;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") {
      // Everything after `--` is taken verbatim, so the command's own options are not read as
      // ours.
      args.command.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    }
    // The split is at the first `=`, so `--env=A=1` is the option --env with the value "A=1". Only
    // names that take a value are split.
    if (size_t eq = w.find('='); eq != std::string::npos && w.starts_with("--") && is_value_option(w.substr(0, eq))) {
      args.options[w.substr(0, eq)].push_back(w.substr(eq + 1));
    } else if (is_value_option(w)) {
      // The next word is taken whatever it looks like, which lets `-i -` name standard input. At
      // the end of the line an empty string stands in for the value.
      args.options[w].push_back(i + 1 < words.size() ? words[++i] : std::string());
    } else if (w.size() > 1 && w[0] == '-') {
      // A flag is stored with an empty value, so that its name is present in the map. A lone `-`
      // is too short for this branch and becomes a positional word, which import reads as standard
      // input.
      args.options[w].push_back("");
    } else {
      args.positional.push_back(w);
    }
  }
  return args;
}

// No name and `-` both mean standard input. Either source must be valid UTF-8, because the text
// ends up in JSON strings.
Result<std::string> read_input_file(const std::optional<std::string>& name) {
  std::string text;
  if (!name || *name == "-") {
    ReadAll read = read_all(STDIN_FILENO, kNoReadLimit);
    if (read.error != 0) return fail(errno_text(read.error));
    text = std::move(read.bytes);
    if (auto fault = utf8_fault(text)) return fail("stream did not contain valid UTF-8: " + *fault);
    return text;
  }
  std::ifstream in(*name, std::ios::binary);
  if (!in) return fail("Cannot read " + *name + ": " + errno_text());
  std::ostringstream out;
  out << in.rdbuf();
  // Only `in` is tested: copying an empty file sets the fail bit on `out`, and that file must
  // still count as valid empty text.
  if (in.bad()) return fail("Cannot read " + *name + ": " + errno_text());
  text = out.str();
  if (auto fault = utf8_fault(text))
    return fail("Cannot read " + *name + ": stream did not contain valid UTF-8: " + *fault);
  return text;
}

// ---- verbs -------------------------------------------------------------------

namespace {

// An absent value becomes an explicit null, so the key is still present in the request.
Json opt_json(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// When there is no string to take, the result is empty, so a verb prints a gap instead of failing.
std::string text_of(const Json& answer, std::string_view key) { return json_str_field(answer, key).value_or(""); }

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

void print_line(const std::string& line) { std::cout << line << "\n" << std::flush; }

// Pretty JSON with every object's keys in ascending byte order.
void print_json(const Json& answer) {
  // ordered_json keeps insertion order, while plain nlohmann::json sorts its keys, so the trip
  // through text does the sorting. The `replace` handler substitutes invalid UTF-8 where dump
  // would otherwise throw.
  nlohmann::json sorted = nlohmann::json::parse(answer.dump(-1, ' ', false, Json::error_handler_t::replace));
  print_line(sorted.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string field_name(const Json& field) {
  auto name = json_str_field(field, "field");
  return name ? *name : "(whole value)";
}

// Returns a reference, so the fallback is a static array that outlives the call. Otherwise the
// reference points into `v`, which must live as long as the loop over it.
const Json& array_at(const Json& v, const char* key) {
  static const Json empty = Json::array();
  if (!v.is_object()) return empty;
  auto it = v.find(key);
  return it != v.end() && it->is_array() ? *it : empty;
}

// One command from words to output. `words` must not be empty, since the constructor skips the
// verb at its front; secret_cli_main sees to that.
class Client {
 public:
  explicit Client(const std::vector<std::string>& words) {
    // Rebuilds the command line as text, e.g. {show, /db} becomes "secret show /db", to accompany
    // the request.
    own_arguments_ = "secret";
    for (const auto& w : words) own_arguments_ += " " + w;
    args_ = parse_cli_options(std::vector<std::string>(words.begin() + 1, words.end()));
  }

  // The last line needs no test because secret_cli_main admits only the eight known verbs. A verb
  // added there without a branch here would run inject.
  Result<int> run(const std::string& verb) {
    if (verb == "list") return list();
    if (verb == "show") return show();
    if (verb == "set") return set();
    if (verb == "rm") return rm();
    if (verb == "import") return import();
    if (verb == "run") return run_program();
    if (verb == "get") return get();
    return inject();
  }

 private:
  Result<Json> request(Json req) { return secret_cli_request(std::move(req), own_arguments_); }

  std::optional<std::string> first_word() const {
    return args_.positional.empty() ? std::nullopt : std::optional<std::string>(args_.positional[0]);
  }

  // The folder and the query are both optional and go out as null when not given.
  Result<int> list() {
    Json req;
    req["cmd"] = "list";
    req["folder"] = opt_json(first_word());
    req["query"] = opt_json(args_.last("--query"));
    FW_TRY(Json answer, request(std::move(req)));
    if (args_.flag("--json")) {
      print_json(answer);
      return 0;
    }
    for (const auto& secret : array_at(answer, "secrets")) {
      print_line(text_of(secret, "path"));
      for (const auto& f : array_at(secret, "fields"))
        print_line("  " + pad_right(field_name(f), 32) + " " + text_of(f, "kind"));
    }
    return 0;
  }

  Result<int> show() {
    auto word = first_word();
    if (!word) return fail("show needs a path, e.g. fennowick secret show /db");
    FW_TRY(SecretRef ref, parse_secret_reference(*word));
    Json req;
    req["cmd"] = "show";
    // Only the path is sent, so a field in the word does not narrow what is shown.
    req["path"] = ref.path;
    FW_TRY(Json answer, request(std::move(req)));
    if (args_.flag("--json")) {
      print_json(answer);
      return 0;
    }
    print_line(text_of(answer, "path"));
    for (const auto& f : array_at(answer, "fields")) {
      // The answer decides what is visible: a field that arrives without a value prints as four
      // bullets.
      auto value = json_str_field(f, "value");
      print_line("  " + pad_right(field_name(f), 32) + " " + pad_right(text_of(f, "kind"), 7) + " " +
                 (value ? *value : "\u2022\u2022\u2022\u2022"));
    }
    if (auto note = json_str_field(answer, "note")) {
      print_line("");
      print_line(*note);
    }
    return 0;
  }

  Result<int> set() {
    auto word = first_word();
    if (!word) return fail("set needs /path#field");
    FW_TRY(SecretRef ref, parse_secret_reference(*word));
    std::optional<std::string> value;
    if (args_.flag("--stdin")) {
      // Tools such as echo end their output with a line break that is not part of the value, so
      // "abc\r\n" is saved as "abc". Line breaks inside the value stay.
      FW_TRY(std::string input, read_input_file(std::nullopt));
      while (!input.empty() && (input.back() == '\n' || input.back() == '\r')) input.pop_back();
      value = std::move(input);
    } else {
      // The hint goes to standard error, which keeps standard output for the result. `value` stays
      // empty and is sent as null, since the value is typed in Fennowick.
      std::cerr << "Type the value in Fennowick\u2026" << std::endl;
    }
    Json req;
    req["cmd"] = "set";
    req["path"] = ref.path;
    req["field"] = opt_json(ref.field);
    req["ref"] = *word;
    req["value"] = opt_json(value);
    req["text"] = args_.flag("--text");
    req["reason"] = opt_json(args_.last("--reason"));
    FW_TRY(Json answer, request(std::move(req)));
    print_line("Saved as " + text_of(answer, "reference"));
    return 0;
  }

  Result<int> rm() {
    auto word = first_word();
    if (!word) return fail("rm needs /path or /path#field");
    FW_TRY(SecretRef ref, parse_secret_reference(*word));
    Json req;
    req["cmd"] = "rm";
    req["path"] = ref.path;
    // A null field stands for the whole secret, so `/db` removes all of it and `/db#password` one
    // field.
    req["field"] = opt_json(ref.field);
    req["ref"] = *word;
    FW_TRY(Json answer, request(std::move(req)));
    print_line("Removed " + ref.path + (ref.field ? "#" + *ref.field : ""));
    return 0;
  }

  Result<int> import() {
    auto to = args_.last("--to");
    if (!to) return fail("import needs --to /path");
    // Without a file word the text comes from standard input, the same as with `-`.
    FW_TRY(std::string text, read_input_file(first_word()));
    FW_TRY(SecretRef ref, parse_secret_reference(*to));
    Json req;
    req["cmd"] = "import";
    req["path"] = ref.path;
    req["text"] = text;
    req["replace"] = args_.flag("--replace");
    req["as_text"] = args_.flag("--text");
    FW_TRY(Json answer, request(std::move(req)));
    // Presence is tested first because operator[] on a mutable JSON value inserts a missing key
    // and throws on a string or an array.
    Json imported = answer.is_object() && answer.contains("imported") ? answer["imported"] : Json(nullptr);
    print_line("Imported " + json::safe_dump(imported) + " field(s) into " + text_of(answer, "to"));
    return 0;
  }

  Result<int> run_program() {
    if (args_.command.empty())
      return fail("run needs a command after --, e.g. fennowick secret run --env-file .env.secrets -- npm start");
    Json pairs = Json::array();
    for (const auto& pair : args_.all("--env")) {
      // Splitting at the first `=` keeps later ones in the value: `URL=a=b` gives URL and "a=b".
      size_t eq = pair.find('=');
      if (eq == std::string::npos) return fail("--env " + pair + ": write NAME=VALUE");
      pairs.push_back(Json::array({pair.substr(0, eq), pair.substr(eq + 1)}));
    }
    Json env_file = nullptr;
    if (auto files = args_.all("--env-file"); !files.empty()) {
      std::string joined;
      for (const auto& f : files) {
        FW_TRY(std::string text, read_input_file(f));
        // The added newline keeps the last line of one file from running into the first line of
        // the next: "A=1" and "B=2" join as "A=1\nB=2\n".
        joined += text + "\n";
      }
      env_file = std::move(joined);
    }
    const std::string& first = args_.command[0];
    // The program name is the last path segment, so /usr/bin/npm gives npm. A path that ends in a
    // slash would give nothing and is kept whole.
    size_t slash = first.rfind('/');
    std::string program = slash == std::string::npos ? first : first.substr(slash + 1);
    if (program.empty()) program = first;
    std::string command_line;
    // The words are joined without quoting, so their boundaries are lost here; the run itself uses
    // `args_.command`, where they are intact.
    for (size_t i = 0; i < args_.command.size(); ++i) command_line += (i ? " " : "") + args_.command[i];

    Json req;
    req["cmd"] = "env";
    req["pairs"] = std::move(pairs);
    req["env_file"] = std::move(env_file);
    req["from"] = opt_json(args_.last("--from"));
    req["syntax"] = opt_json(args_.last("--syntax"));
    req["program"] = program;
    req["command_line"] = command_line;
    // The window asks every time for a run whose output is not masked.
    req["no_mask"] = args_.flag("--no-mask");
    FW_TRY(Json answer, request(std::move(req)));

    std::vector<std::pair<std::string, std::string>> env;
    // Entries that are not a pair of strings are passed over and do not end the run.
    for (const auto& item : array_at(answer, "env")) {
      if (item.is_array() && item.size() >= 2 && item[0].is_string() && item[1].is_string())
        env.emplace_back(item[0].get<std::string>(), item[1].get<std::string>());
    }
    std::vector<std::string> mask;
    // With --no-mask the list stays empty even if the answer carries values to mask.
    if (!args_.flag("--no-mask")) mask = json_str_list(answer, "mask");
    // The number that comes back travels unchanged through secret_cli_main to the return value of
    // cli_dispatch.
    return run_with_secrets(args_.command, env, mask);
  }

  Result<int> get() {
    auto word = first_word();
    if (!word) return fail("get needs a reference, e.g. /db#password");
    // Checked before the request, so a refused pipe never causes a secret to be fetched. With
    // --allow-pipe the request still states that the output is a pipe.
    const bool pipe = !stdout_is_terminal();
    if (pipe && !args_.flag("--allow-pipe"))
      return fail(
          "get prints a secret only to a terminal. Its output goes to another program here (as when an AI agent "
          "runs it), so it is refused. To give a secret to a program, use `fennowick secret run`; to print into a "
          "pipe anyway, add --allow-pipe (Fennowick still asks).");
    std::string templ = *word;
    // A bare reference is wrapped, so `/db#password` becomes `{{secret:/db#password}}`. A word
    // that already holds one of the reference markers is sent as it stands.
    if (templ.find("{{") == std::string::npos && templ.find("op://") == std::string::npos &&
        templ.find("vault:") == std::string::npos && templ.find("${") == std::string::npos)
      templ = "{{secret:" + templ + "}}";
    Json req;
    req["cmd"] = "get";
    req["text"] = templ;
    req["syntax"] = opt_json(args_.last("--syntax"));
    req["from"] = opt_json(args_.last("--from"));
    req["pipe"] = pipe;
    FW_TRY(Json answer, request(std::move(req)));
    print_line(text_of(answer, "text"));
    return 0;
  }

  Result<int> inject() {
    FW_TRY(std::string templ, read_input_file(args_.last("-i")));
    auto output = args_.last("-o");
    if (!output) {
      if (!stdout_is_terminal() && !args_.flag("--allow-pipe"))
        return fail(
            "inject without -o prints the filled-in text, and its output goes to another program here, so it is "
            "refused. Write a file with -o, or add --allow-pipe.");
    } else {
      std::error_code ec;
      // symlink_status looks at the link itself, so a link whose target is gone still counts as
      // existing and needs --force.
      auto st = fs::symlink_status(*output, ec);
      if (!ec && st.type() != fs::file_type::not_found && !args_.flag("--force"))
        return fail(*output + " exists; add --force to replace it.");
    }
    Json req;
    req["cmd"] = "inject";
    req["text"] = templ;
    req["syntax"] = opt_json(args_.last("--syntax"));
    req["from"] = opt_json(args_.last("--from"));
    req["output"] = opt_json(output);
    FW_TRY(Json answer, request(std::move(req)));
    const std::string text = text_of(answer, "text");
    if (output) {
      FW_TRY_STATUS(write_private_file_via(*output, temp_sibling_name(*output), text));
      // Status goes to standard error here as well, since standard output is for the filled-in
      // text.
      std::cerr << "Wrote " << *output << " (readable by you only)" << std::endl;
    } else {
      // Unlike print_line this adds no newline, so the output is exactly the text of the answer.
      std::cout << text << std::flush;
    }
    return 0;
  }

  std::string own_arguments_;
  CliArgs args_;
};

}  // namespace

// Returns the exit code of the verb, or a failure whose message includes the help when the first
// word is no known verb.
Result<int> secret_cli_main(const std::vector<std::string>& words) {
  if (words.empty() || words[0] == "help" || words[0] == "-h" || words[0] == "--help") {
    std::cout << cli_help_text() << "\n" << std::flush;
    return 0;
  }
  static const char* const kVerbs[] = {"list", "show", "set", "rm", "import", "run", "get", "inject"};
  for (const char* verb : kVerbs)
    if (words[0] == verb) return Client(words).run(words[0]);
  return fail("unknown command " + words[0] + ".\n\n" + cli_help_text());
}

// Returns nullopt when the arguments are not a terminal command, so the caller can carry on;
// otherwise it returns the exit code.
std::optional<int> cli_dispatch(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  if (args.size() >= 2 && args[1] == "secret") {
    std::vector<std::string> words(args.begin() + 2, args.end());
    auto result = secret_cli_main(words);
    if (!result) {
      // Standard output is flushed first so that lines already printed appear before the error
      // when both go to one terminal.
      std::cout << std::flush;
      std::cerr << "fennowick: " << result.message() << "\n" << std::flush;
      return 1;
    }
    return *result;
  }
  // Without `secret`, the file name of the program decides. Run as /usr/local/bin/fennowick, the
  // word `foo` is an unknown command and gives 2; under another file name the same word gives
  // nullopt.
  if (fs::path(args[0]).filename() == "fennowick") {
    if (args.size() < 2 || args[1] == "help" || args[1] == "-h" || args[1] == "--help") {
      std::cout << cli_help_text() << "\n" << std::flush;
      return 0;
    }
    std::cerr << "fennowick: unknown command " << args[1] << ". Commands are under `fennowick secret`.\n\n"
              << cli_help_text() << "\n"
              << std::flush;
    return 2;
  }
  return std::nullopt;
}

}  // namespace fw::vault
