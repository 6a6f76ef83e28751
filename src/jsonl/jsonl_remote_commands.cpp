// The jsonl_ commands of remote copies: growing, status, stop and cache reset.
#include "app/command.hpp"

namespace fw::jsonl::remote {

std::span<const CommandSpec> commands() { return {}; }

}  // namespace fw::jsonl::remote
