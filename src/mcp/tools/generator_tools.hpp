#pragma once
// `generate_password` and `generate_passphrase`: random values from the
// Random Passwords generators, a preset with every argument able to
// override it, and the strength of one value. Nothing is kept or logged.
#include "mcp/tools/tool.hpp"

namespace fw::mcp {

struct PasswordArgs;
struct PassphraseArgs;

// The answer ({values, bits, strength, offline_crack_time}) or the sentence
// that refuses the arguments.
ToolOutcome generate_password_body(const PasswordArgs& args);
ToolOutcome generate_passphrase_body(const PassphraseArgs& args);

Status add_generator_tools(ToolRouter& catalog);

}  // namespace fw::mcp
