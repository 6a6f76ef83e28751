// The application of the CSV benchmarks: they drive the CSV viewer alone,
// so the dispatcher knows its command table and the state holds its
// registry of open files.
#include <memory>

#include "common/command_runner.hpp"
#include "csv/csv_state.hpp"

namespace fw::csv {
std::span<const CommandSpec> commands();
}

namespace fw {
std::span<const std::span<const CommandSpec>> subsystem_command_tables() {
  static const std::span<const CommandSpec> tables[] = {fw::csv::commands()};
  return tables;
}

void bench::register_state(App& a) { a.state().manage(std::make_shared<fw::csv::CsvFiles>()); }
}  // namespace fw
