// The jsonl_ commands of the filter group.
#include "app/command.hpp"

namespace fw::jsonl::filters {

std::span<const CommandSpec> commands() { return {}; }

}  // namespace fw::jsonl::filters
