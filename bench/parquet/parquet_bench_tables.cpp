// The command tables and state of the benchmarks that drive the Parquet
// viewer alone.
#include <memory>
#include <span>

#include "app/command.hpp"
#include "common/command_runner.hpp"
#include "parquet_viewer/parquet_state.hpp"

namespace fw::parquet {
std::span<const CommandSpec> commands();
namespace edits {
std::span<const CommandSpec> commands();
}
namespace exports {
std::span<const CommandSpec> commands();
}
}  // namespace fw::parquet

// The Parquet benchmarks link only the Parquet viewer, so its command tables
// are the viewer's three and only its open files are managed state.
namespace fw {
std::span<const std::span<const CommandSpec>> subsystem_command_tables() {
  static const std::span<const CommandSpec> tables[] = {fw::parquet::commands(), fw::parquet::edits::commands(),
                                                        fw::parquet::exports::commands()};
  return tables;
}

void bench::register_state(App& a) { a.state().manage(std::make_shared<fw::parquet::ParquetHandles>()); }
}  // namespace fw
