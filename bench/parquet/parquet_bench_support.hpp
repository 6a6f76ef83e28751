#pragma once
// What the Parquet benchmarks share: DuckDB as the peer, the viewer's
// commands run through the dispatcher (bench/common), and the timing.
#include <cstdint>
#include <string>

#include "bench_timing.hpp"
#include "common/command_runner.hpp"
#include "common/duck.hpp"

namespace fw::bench::parquet {

using fw::bench::Duck;
using fw::bench::sql_quoted;

// Opens a local file through `parquet_open` and answers its file info.
Json open_local(const std::string& path);

// The id in a file info; closes it through `parquet_close`.
void close_file(const Json& info);

// Runs a job command (one that reports its end on the `onEvent` channel) to
// its `done` event and answers that event; any other end ends the process.
Json run_job(const std::string& name, Json args);

// Runs `parquet_filter_start` with the given spec to its `done` event and
// answers that event (its `matches` is the count of matching rows).
Json run_filter(const std::string& id, const Json& spec);

// Cores of this machine.
unsigned cores();

}  // namespace fw::bench::parquet
