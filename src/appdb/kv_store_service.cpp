/*
 * Runs the SQL behind the key-value commands on a connection the caller has locked. Writes go
 * through run_one, which prepares, binds and executes; a row count or new id is then read from the
 * connection itself, so no other statement may run on it in between. Single lookups share
 * prepare_bound with the writes, while the listing functions prepare their own statement to give
 * preparation failures a different wording. Both history queries end in read_history, which
 * depends on the column order fixed in kHistoryColumns.
 */
#include "appdb/kv_store_service.hpp"

#include <chrono>
#include <variant>

namespace fw::appdb {

namespace {

using Bindable = std::variant<std::string_view, int64_t>;

// Prepares `sql` and binds the values as parameters 1, 2, …; every failure
// is `what` followed by SQLite's message.
Result<sqlite::Statement> prepare_bound(sqlite::Connection& db, std::string_view sql,
                                        std::initializer_list<Bindable> values, const std::string& what) {
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(what + stmt.message());
  // SQLite numbers parameters from 1, whereas result columns are numbered from 0. The values must
  // therefore be listed in the order of ?1, ?2 and so on.
  int index = 1;
  for (const auto& v : values) {
    Status bound = std::holds_alternative<int64_t>(v) ? stmt->bind(index, std::get<int64_t>(v))
                                                      : stmt->bind(index, std::get<std::string_view>(v));
    if (!bound) return fail(what + bound.message());
    ++index;
  }
  // `stmt` is the Result around the statement, so returning `*stmt` wouldn't move by itself; the
  // explicit move hands the statement to the caller.
  return std::move(*stmt);
}

// For statements that return no rows. Success says only that the statement ran, not that it
// touched a row; callers that care ask db.changes() afterwards.
Status run_one(sqlite::Connection& db, std::string_view sql, std::initializer_list<Bindable> values,
               const std::string& what) {
  FW_TRY(auto stmt, prepare_bound(db, sql, values, what));
  if (auto done = stmt.run(); !done) return fail(what + done.message());
  return {};
}

// Returns a view into the caller's string, so the optional must outlive the use. In the history
// functions an absent account or region thus matches only rows that store ''.
std::string_view or_empty(const std::optional<std::string>& v) { return v ? std::string_view(*v) : ""; }

// Reads history rows (id, value, created_at, user_arn) to the end.
Result<std::vector<KvHistoryEntry>> read_history(sqlite::Statement& stmt) {
  std::vector<KvHistoryEntry> out;
  for (;;) {
    auto row = stmt.step();
    // An error midway drops the rows already collected: the caller gets the whole list or a
    // failure, never a part.
    if (!row) return fail("Failed to read history row: " + row.message());
    if (!*row) return out;
    // The indexes 0 to 3 follow kHistoryColumns; a column moved there must be moved here too.
    out.push_back({stmt.int64(0), stmt.text(1), stmt.int64(2), stmt.text(3)});
  }
}

constexpr std::string_view kHistoryColumns = "SELECT id, value, created_at, user_arn FROM kv_history ";
// Takes up ?1 to ?4, so any condition added after it starts at ?5. The trailing space lets the
// next piece of SQL be appended directly.
constexpr std::string_view kHistoryKey = "WHERE namespace = ?1 AND key = ?2 AND account_id = ?3 AND region = ?4 ";

}  // namespace

int64_t kv_now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

Result<std::optional<std::string>> kv_get_entry(sqlite::Connection& db, std::string_view ns, std::string_view key,
                                                std::string_view account_id, std::string_view region) {
  const std::string what = "Failed to get kv entry: ";
  FW_TRY(auto stmt, prepare_bound(db,
                                  "SELECT value FROM kv_store WHERE namespace = ?1 AND key = ?2 AND account_id = ?3 "
                                  "AND region = ?4",
                                  {ns, key, account_id, region}, what));
  // One step is enough: the four columns compared are the conflict target of the upsert in
  // kv_set_entry, which SQLite accepts only with a matching unique constraint, so at most one row
  // fits.
  auto row = stmt.step();
  if (!row) return fail(what + row.message());
  // Success holding an empty optional means "no such entry", which keeps absence distinct from a
  // failed query.
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(stmt.text(0));
}

Status kv_set_entry(sqlite::Connection& db, std::string_view ns, std::string_view key, std::string_view account_id,
                    std::string_view region, std::string_view value) {
  // One statement both inserts and overwrites. `excluded` is the row that could not be inserted,
  // so an existing entry takes its new value and time from there.
  return run_one(db,
                 "INSERT INTO kv_store (namespace, key, account_id, region, value, updated_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
                 "ON CONFLICT (namespace, key, account_id, region) "
                 "DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
                 {ns, key, account_id, region, value, kv_now_ms()}, "Failed to set kv entry: ");
}

Status kv_delete_entry(sqlite::Connection& db, std::string_view ns, std::string_view key, std::string_view account_id,
                       std::string_view region) {
  return run_one(db, "DELETE FROM kv_store WHERE namespace = ?1 AND key = ?2 AND account_id = ?3 AND region = ?4",
                 {ns, key, account_id, region}, "Failed to delete kv entry: ");
}

Result<std::vector<KvEntry>> kv_list_entries(sqlite::Connection& db, std::string_view ns,
                                             const std::optional<std::string>& account_id,
                                             const std::optional<std::string>& region) {
  // Only the conditions vary; each given filter takes the next parameter
  // number, so the statement has exactly as many parameters as values.
  std::string sql = "SELECT key, account_id, region, value FROM kv_store WHERE namespace = ?1";
  // With both filters the account is ?2 and the region ?3; with the region alone, the region is
  // ?2. Only fixed text and numbers enter the SQL, the filter values themselves are bound.
  int next = 2;
  if (account_id) sql += " AND account_id = ?" + std::to_string(next++);
  if (region) sql += " AND region = ?" + std::to_string(next++);
  sql += " ORDER BY key, account_id, region";

  auto stmt = db.prepare(sql);
  if (!stmt) return fail("Failed to prepare kv list query: " + stmt.message());
  const std::string list_failed = "Failed to list kv entries: ";
  if (auto b = stmt->bind(1, ns); !b) return fail(list_failed + b.message());
  int index = 2;
  // Must visit the filters in the order in which their conditions were appended above, or the
  // account would be compared with the region.
  for (const auto* filter : {&account_id, &region}) {
    if (!*filter) continue;
    if (auto b = stmt->bind(index++, **filter); !b) return fail(list_failed + b.message());
  }
  std::vector<KvEntry> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail("Failed to read kv row: " + row.message());
    if (!*row) return out;
    out.push_back({stmt->text(0), stmt->text(1), stmt->text(2), stmt->text(3)});
  }
}

Status kv_clear_entries(sqlite::Connection& db, std::string_view ns) {
  return run_one(db, "DELETE FROM kv_store WHERE namespace = ?1", {ns}, "Failed to clear kv namespace: ");
}

Result<int64_t> kv_append_history(sqlite::Connection& db, std::string_view ns, std::string_view key,
                                  std::string_view account_id, std::string_view region, std::string_view user_arn,
                                  std::string_view value) {
  // `user_arn` is ?5 and `value` ?6. Both are text, so swapping them in the list would compile and
  // store them in the wrong columns.
  FW_TRY_STATUS(run_one(db,
                        "INSERT INTO kv_history (namespace, key, account_id, region, user_arn, value, created_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                        {ns, key, account_id, region, user_arn, value, kv_now_ms()},
                        "Failed to append history entry: "));
  // Belongs to the last insert on this connection, so it must be read before any other insert,
  // while the caller still holds the lock.
  return db.last_insert_rowid();
}

Result<std::vector<KvHistoryEntry>> kv_list_history(sqlite::Connection& db, std::string_view ns, std::string_view key,
                                                    const std::optional<std::string>& account_id,
                                                    const std::optional<std::string>& region,
                                                    std::optional<int64_t> limit) {
  std::string sql =
      std::string(kHistoryColumns) + std::string(kHistoryKey) + "ORDER BY created_at DESC, id DESC LIMIT ?5";
  auto stmt = db.prepare(sql);
  if (!stmt) return fail("Failed to prepare history query: " + stmt.message());
  int index = 1;
  for (std::string_view text : {ns, key, or_empty(account_id), or_empty(region)}) {
    if (auto b = stmt->bind(index++, text); !b) return fail("Failed to list history entries: " + b.message());
  }
  // The four texts above filled ?1 to ?4, which leaves ?5 for the limit.
  if (auto b = stmt->bind(5, limit.value_or(kDefaultHistoryLimit)); !b)
    return fail("Failed to list history entries: " + b.message());
  return read_history(*stmt);
}

Result<std::vector<KvHistoryEntry>> kv_history_between(sqlite::Connection& db, std::string_view ns,
                                                       std::string_view key,
                                                       const std::optional<std::string>& account_id,
                                                       const std::optional<std::string>& region, int64_t from,
                                                       int64_t to, std::optional<int64_t> limit) {
  std::string sql = std::string(kHistoryColumns) + std::string(kHistoryKey) +
                    "AND created_at >= ?5 AND created_at <= ?6 ORDER BY created_at DESC, id DESC LIMIT ?7";
  auto stmt = db.prepare(sql);
  if (!stmt) return fail("Failed to prepare history range query: " + stmt.message());
  int index = 1;
  for (std::string_view text : {ns, key, or_empty(account_id), or_empty(region)}) {
    if (auto b = stmt->bind(index++, text); !b) return fail("Failed to list history entries: " + b.message());
  }
  // All three are integers, so only their order ties them to ?5, ?6 and ?7. With 1000 and 2000 as
  // bounds, entries stamped exactly 1000 or 2000 are included.
  for (int64_t number : {from, to, limit.value_or(kDefaultHistoryRangeLimit)}) {
    if (auto b = stmt->bind(index++, number); !b) return fail("Failed to list history entries: " + b.message());
  }
  return read_history(*stmt);
}

Result<int64_t> kv_prune_history(sqlite::Connection& db, std::string_view ns, std::string_view key,
                                 const std::optional<std::string>& account_id, const std::optional<std::string>& region,
                                 std::optional<int64_t> before) {
  const std::string what = "Failed to clear history: ";
  std::string sql = "DELETE FROM kv_history " + std::string(kHistoryKey);
  // The value list must match the SQL: binding a fifth value to a statement with four parameters
  // is an error in SQLite, hence a separate call for each form.
  if (before) {
    // With `before` at 2000, an entry stamped 1999 goes and one stamped 2000 stays.
    sql += "AND created_at < ?5";
    FW_TRY_STATUS(run_one(db, sql, {ns, key, or_empty(account_id), or_empty(region), *before}, what));
  } else {
    FW_TRY_STATUS(run_one(db, sql, {ns, key, or_empty(account_id), or_empty(region)}, what));
  }
  // Counts the rows of the statement just completed, so it must follow it directly.
  return db.changes();
}

Result<bool> kv_delete_history_entry(sqlite::Connection& db, std::string_view ns, std::string_view key,
                                     const std::optional<std::string>& account_id,
                                     const std::optional<std::string>& region, int64_t id) {
  // The id is checked together with the key, so an id taken from another key's history deletes
  // nothing and gives false.
  std::string sql = "DELETE FROM kv_history " + std::string(kHistoryKey) + "AND id = ?5";
  FW_TRY_STATUS(
      run_one(db, sql, {ns, key, or_empty(account_id), or_empty(region), id}, "Failed to delete history entry: "));
  return db.changes() > 0;
}

// Renaming "a/b" to "c": for "a/b/x" the first four characters equal "a/b/", and the rest from
// position 4, "/x", is put after "c", giving "c/x". The key "a/b" itself has no rest and becomes
// "c", while "a/bc" doesn't match. Rows keep their id and time, so they merge with any history
// `to` already has. Values in kv_store stay under their old keys.
Result<int64_t> kv_rename_history_prefix(sqlite::Connection& db, std::string_view ns, std::string_view from,
                                         std::string_view to) {
  // An exact comparison of the leading characters: pattern operators would
  // read '%' and '_' in keys as wildcards.
  FW_TRY_STATUS(run_one(db,
                        "UPDATE kv_history SET key = ?3 || substr(key, length(?2) + 1) "
                        "WHERE namespace = ?1 AND (key = ?2 OR substr(key, 1, length(?2) + 1) = ?2 || '/')",
                        {ns, from, to}, "Failed to rename history: "));
  return db.changes();
}

}  // namespace fw::appdb
