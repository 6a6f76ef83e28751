// The parquet_ commands of staged edits and saves.
#include "app/command.hpp"

namespace fw::parquet::edits {

std::span<const CommandSpec> commands() { return {}; }

}  // namespace fw::parquet::edits
