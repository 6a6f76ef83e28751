// The jsonl_ commands of the edit, save and export group.
#include "app/command.hpp"

namespace fw::jsonl::edits {

std::span<const CommandSpec> commands() { return {}; }

}  // namespace fw::jsonl::edits
