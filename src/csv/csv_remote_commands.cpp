// The csv_ commands of remote copies and dialect changes.
#include "app/command.hpp"

namespace fw::csv::remote {

std::span<const CommandSpec> commands() { return {}; }

}  // namespace fw::csv::remote
