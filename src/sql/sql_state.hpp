#pragma once
// The SQL workspace's managed state: one in-memory DuckDB database for the
// whole run, the handle that interrupts the statement it is executing, and
// the cache of query results that the interface pages through.
//
// Three parts, each behind its own lock, so that cancelling a statement and
// paging earlier results never wait for a running statement:
//   engine     the connection; empty until the first SQL command needs it,
//              then never emptied or replaced. Held for a whole SQL body, so
//              SQL bodies run one at a time.
//   interrupt  the same connection seen only as "interrupt what you run";
//              taken by sql_cancel on the main thread.
//   results    result id → cached rows; taken by runs (after they released
//              the engine) and by the page, cell and close commands.
// Lock order: the interrupt lock is taken inside the engine lock (only when
// the engine opens); the results lock is never held with the engine lock.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace fw::sql {

class Engine;        // sql_engine.hpp
class CachedResult;  // sql_results.hpp

struct SqlState {
  std::mutex engine_mutex;
  std::shared_ptr<Engine> engine;

  std::mutex interrupt_mutex;
  std::shared_ptr<Engine> interrupt;

  std::mutex results_mutex;
  std::map<std::string, std::shared_ptr<const CachedResult>> results;
};

}  // namespace fw::sql
