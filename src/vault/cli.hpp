#pragma once
// The terminal client: the executable started as `fennowick secret VERB …`
// (or under the link name `fennowick`) parses its words, sends one request
// to the running application, prints the answer and exits; it never opens a
// window.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/result.hpp"

namespace fw::vault {

// The client's help text (without the final line feed).
const std::string& cli_help_text();

// Inspects the command line. Answers the exit status when it handled the
// invocation (the process must then end with it), or none when the window
// program should start.
std::optional<int> cli_dispatch(const std::vector<std::string>& args);

// Runs one verb of `fennowick secret`; answers an exit code or an error sentence.
Result<int> secret_cli_main(const std::vector<std::string>& words);

// The words after the verb: options as typed (with their dashes) with every
// value in order (a flag's value is the empty text), positional words, and
// the words after the first "--".
struct CliArgs {
  std::map<std::string, std::vector<std::string>> options;
  std::vector<std::string> positional;
  std::vector<std::string> command;

  bool flag(const std::string& name) const { return options.count(name) > 0; }
  // The last value of the option, if it was given.
  std::optional<std::string> last(const std::string& name) const;
  std::vector<std::string> all(const std::string& name) const;
};

// Value options (-i, -o, --to, --env, --from, --query, --syntax, --reason,
// --env-file) take the next word whatever it looks like, or the text after
// "=" for the long ones; other words beginning with "-" are flags.
CliArgs parse_cli_options(const std::vector<std::string>& words);

// Standard input (no name, or "-") or the named file, as UTF-8 text.
// Failures: the system's text for standard input, "Cannot read {}: {}".
Result<std::string> read_input_file(const std::optional<std::string>& name);

}  // namespace fw::vault
