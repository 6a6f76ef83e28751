// The parquet_ commands of exports.
#include "app/command.hpp"

namespace fw::parquet::exports {

std::span<const CommandSpec> commands() { return {}; }

}  // namespace fw::parquet::exports
