#pragma once
// The operations on the key-value tables of the application database: one
// current text value per key (`kv_store`) and a list of values appended per
// key over time (`kv_history`). This is the only code that reads or writes
// those tables.
//
// An entry is named by (namespace, key, account_id, region); '' is a value of
// its own, never a wildcard (except the optional filters of
// kv_list_entries). Every operation runs one statement on the connection;
// the caller holds the AppDatabase lock for the whole call, and holds it
// across several operations that must form one unit. Failures are one
// sentence ending with SQLite's message; absence is never a failure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "sqlite/sqlite.hpp"

namespace fw::appdb {

struct KvEntry {
  std::string key;
  std::string account_id;
  std::string region;
  std::string value;
};

struct KvHistoryEntry {
  int64_t id = 0;
  std::string value;
  int64_t created_at = 0;  // milliseconds since the Unix epoch
  std::string user_arn;
};

// Wall-clock milliseconds since the Unix epoch, truncated; 0 before it.
int64_t kv_now_ms();

Result<std::optional<std::string>> kv_get_entry(sqlite::Connection& db, std::string_view ns, std::string_view key,
                                                std::string_view account_id, std::string_view region);

// Inserts or replaces the value and stamps `updated_at`; history untouched.
Status kv_set_entry(sqlite::Connection& db, std::string_view ns, std::string_view key, std::string_view account_id,
                    std::string_view region, std::string_view value);

Status kv_delete_entry(sqlite::Connection& db, std::string_view ns, std::string_view key, std::string_view account_id,
                       std::string_view region);

// Entries of the namespace, ordered by key, account and region. An absent
// filter does not filter; a given '' keeps only entries without one.
Result<std::vector<KvEntry>> kv_list_entries(sqlite::Connection& db, std::string_view ns,
                                             const std::optional<std::string>& account_id,
                                             const std::optional<std::string>& region);

// Deletes every current value of the namespace; history untouched.
Status kv_clear_entries(sqlite::Connection& db, std::string_view ns);

// Appends one history entry stamped now; answers its id (never reused).
Result<int64_t> kv_append_history(sqlite::Connection& db, std::string_view ns, std::string_view key,
                                  std::string_view account_id, std::string_view region, std::string_view user_arn,
                                  std::string_view value);

inline constexpr int64_t kDefaultHistoryLimit = 100;
inline constexpr int64_t kDefaultHistoryRangeLimit = 1000;

// The key's entries, newest first (equal times: newest id first), at most
// `limit` (0: none, negative: all). Absent account or region means ''.
Result<std::vector<KvHistoryEntry>> kv_list_history(sqlite::Connection& db, std::string_view ns, std::string_view key,
                                                    const std::optional<std::string>& account_id,
                                                    const std::optional<std::string>& region,
                                                    std::optional<int64_t> limit);

// The same, restricted to from <= created_at <= to.
Result<std::vector<KvHistoryEntry>> kv_history_between(sqlite::Connection& db, std::string_view ns,
                                                       std::string_view key,
                                                       const std::optional<std::string>& account_id,
                                                       const std::optional<std::string>& region, int64_t from,
                                                       int64_t to, std::optional<int64_t> limit);

// Deletes the key's entries older than `before` (strictly), or all of them;
// answers how many went.
Result<int64_t> kv_prune_history(sqlite::Connection& db, std::string_view ns, std::string_view key,
                                 const std::optional<std::string>& account_id, const std::optional<std::string>& region,
                                 std::optional<int64_t> before);

// Deletes the entry only when it belongs to that key; answers whether it did.
Result<bool> kv_delete_history_entry(sqlite::Connection& db, std::string_view ns, std::string_view key,
                                     const std::optional<std::string>& account_id,
                                     const std::optional<std::string>& region, int64_t id);

// In the namespace (all accounts and regions), moves the history of `from`
// and of every key below it ("from/…") to `to`; keys that merely begin with
// `from` are left alone. Answers the number of entries changed.
Result<int64_t> kv_rename_history_prefix(sqlite::Connection& db, std::string_view ns, std::string_view from,
                                         std::string_view to);

}  // namespace fw::appdb
