/*
 * Writes each log entry to memory, the database and the window, in that order, and reads or
 * empties the log. log_activity redacts its own copy of the entry first, so all three receive the
 * same text. Database access goes through the lock of the shared AppDatabase, and an append now
 * and then trims the stored rows.
 */
#include "mcp/activity_log.hpp"

#include <chrono>

#include "appdb/app_database.hpp"
#include "appdb/kv_store_service.hpp"
#include "mcp/mcp_state.hpp"
#include "mcp/redact.hpp"

namespace fw::mcp {

namespace {

// The stored log is trimmed on appends whose row id is a multiple of this.
constexpr int64_t kTrimEvery = 50;
constexpr int64_t kStoredLogLimit = 1000;

// The list comes newest first and stops at the limit, so a shorter one means there is nothing to
// trim. With a full list, the last row is the oldest to keep, and its creation time becomes the
// cutoff.
void trim_stored_log(sqlite::Connection& db) {
  auto rows = appdb::kv_list_history(db, kActivityNamespace, kActivityKey, std::nullopt, std::nullopt, kStoredLogLimit);
  if (!rows || rows->size() != static_cast<size_t>(kStoredLogLimit)) return;
  // Rows sharing the oldest kept creation time stay.
  (void)appdb::kv_prune_history(db, kActivityNamespace, kActivityKey, std::nullopt, std::nullopt,
                                rows->back().created_at);
}

void store_entry(App& app, const std::string& value) {
  auto database = app.state().shared<appdb::AppDatabase>();
  if (!database) return;
  auto lock = database->lock();
  if (!lock) return;
  auto id = appdb::kv_append_history(lock->connection(), kActivityNamespace, kActivityKey, "", "", "", value);
  // Ids 50, 100 and so on trigger a trim. In between, the stored rows can exceed the limit, which
  // readers hide by listing with the same limit.
  if (id && *id % kTrimEvery == 0) trim_stored_log(lock->connection());
}

}  // namespace

nlohmann::ordered_json log_entry_json(const McpLogEntry& entry) {
  nlohmann::ordered_json out;
  out["atMs"] = entry.at_ms;
  out["tool"] = entry.tool;
  out["summary"] = entry.summary;
  out["ok"] = entry.ok;
  out["detail"] = entry.detail;
  out["elapsedMs"] = entry.elapsed_ms;
  out["approval"] = entry.approval;
  out["full"] = entry.full;
  out["secrets"] = entry.secrets;
  return out;
}

void log_activity(App& app, const McpLogEntry& given) {
  // Whoever wrote the entry, no credential-looking value reaches a copy of
  // the log (redacting twice changes nothing).
  McpLogEntry entry = given;
  entry.summary = redact_for_log(entry.summary);
  entry.detail = redact_for_log(entry.detail);
  entry.full = redact_for_log(entry.full);
  if (auto* state = app.state().try_get<McpState>()) state->append_log(entry);
  auto json = log_entry_json(entry);
  // Bytes that are not UTF-8 are written as U+FFFD rather than lose the entry.
  store_entry(app, json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  // The entry is already in memory and stored by now, so a window that cannot be reached must not
  // turn into an error for the caller.
  try {
    app.emit("mcp-log", json);
  } catch (const std::exception&) {
  }
}

Result<nlohmann::ordered_json> read_activity_log(App& app) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  // Once there is a database, it alone answers: a failed lock or listing is returned as an error,
  // not covered up with the entries in memory.
  if (auto database = app.state().shared<appdb::AppDatabase>()) {
    FW_TRY(auto lock, database->lock());
    FW_TRY(auto rows, appdb::kv_list_history(lock.connection(), kActivityNamespace, kActivityKey, std::nullopt,
                                             std::nullopt, kStoredLogLimit));
    // Walks the newest-first rows backwards, to answer oldest first.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
      auto parsed = json::parse(row->value);
      if (!parsed) continue;
      // Rows lacking `approval`, `full` or `secrets` still decode, as those fields have defaults.
      auto entry = json::try_decode<McpLogEntry>(parsed->value, &parsed->duplicates);
      if (entry) out.push_back(log_entry_json(*entry));
    }
    return out;
  }
  if (auto* state = app.state().try_get<McpState>())
    for (const auto& entry : state->log_entries()) out.push_back(log_entry_json(entry));
  return out;
}

Status clear_activity_log(App& app) {
  // Memory goes first, so it is emptied even when the database then returns an error.
  if (auto* state = app.state().try_get<McpState>()) state->clear_log();
  if (auto database = app.state().shared<appdb::AppDatabase>()) {
    FW_TRY(auto lock, database->lock());
    // Without a cutoff time, the whole history of this key goes.
    FW_TRY_STATUS(appdb::kv_prune_history(lock.connection(), kActivityNamespace, kActivityKey, std::nullopt,
                                          std::nullopt, std::nullopt));
  }
  return {};
}

uint64_t now_unix_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A negative count would wrap to a huge number when made unsigned.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace fw::mcp
