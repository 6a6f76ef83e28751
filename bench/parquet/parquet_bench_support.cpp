/*
 * Opens a file, runs jobs on it by id and closes it through the command dispatcher, ending the
 * process when a job does not finish with `done`.
 */
#include "parquet_bench_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace fw::bench::parquet {

Json open_local(const std::string& path) {
  return call("parquet_open", {{"source", {{"kind", "local"}, {"path", path}}}});
}

void close_file(const Json& info) { call("parquet_close", {{"id", info["id"]}}); }

Json run_job(const std::string& name, Json args) {
  auto ends = [](const Json& e) {
    const std::string type = e.value("type", "");
    return type == "done" || type == "failed" || type == "cancelled";
  };
  // `args` is a by-value copy, so adding the channel leaves the caller's object unchanged.
  args["onEvent"] = kChannel;
  Reply r = fw::bench::run(name, args, ends);
  if (!r.ok) {
    std::fprintf(stderr, "%s failed: %s\n", name.c_str(), r.text.c_str());
    std::exit(1);
  }
  // An ok reply is not enough: the first end event decides, and `failed` or `cancelled` exits with
  // 1.
  for (const Json& e : r.events)
    if (ends(e)) {
      if (e.value("type", "") != "done") {
        std::fprintf(stderr, "%s ended with %s\n", name.c_str(), e.dump().c_str());
        std::exit(1);
      }
      return e;
    }
  std::fprintf(stderr, "%s sent no end event\n", name.c_str());
  std::exit(1);
}

Json run_filter(const std::string& id, const Json& spec) {
  return run_job("parquet_filter_start", {{"id", id}, {"spec", spec}});
}

// hardware_concurrency may return 0 when the count is unknown; that becomes 1.
unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace fw::bench::parquet
