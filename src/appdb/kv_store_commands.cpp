// The key-value commands of the window. Each takes one argument, `options`
// (a snake_case record, as an object or as a positional array), takes the
// application database from managed state, holds its lock for exactly one
// operation and answers the operation's result as JSON. They emit no event.
#include "appdb/kv_store_commands.hpp"

#include <optional>
#include <string>

#include "app/command.hpp"
#include "appdb/app_database.hpp"
#include "appdb/kv_store_service.hpp"

namespace fw::appdb {

using fw::json::RecordReader;
using fw::json::Tag;
using OptText = std::optional<std::string>;

// ---- option records --------------------------------------------------------

struct KvSetOptions {
  // `namespace` is a reserved word in C++, so the JSON field of that name is kept in `ns`.
  std::string ns, key;
  // Left optional here and turned into '' only when the command calls the service, so leaving out
  // the account names the same entry as giving an empty one.
  OptText account_id, region;
  std::string value;
};
struct KvGetOptions {
  std::string ns, key;
  OptText account_id, region;
};
// Has the same fields as KvGetOptions but is a type of its own, so it gets its own read_json
// overload and its own record name.
struct KvDeleteOptions : KvGetOptions {};
struct KvListOptions {
  std::string ns;
  // Absent and empty differ here: an absent filter lets every account or region through, while a
  // given '' keeps only entries whose column is empty.
  OptText account_id, region;
};
struct KvClearNamespaceOptions {
  std::string ns;
};
struct KvAppendOptions {
  std::string ns, key;
  // `user_arn` is stored with the history entry but isn't part of what names it; reads never
  // select by it.
  OptText account_id, region, user_arn;
  std::string value;
};
struct KvHistoryListOptions {
  std::string ns, key;
  OptText account_id, region;
  // Absent means 100 entries; 0 gives none and a negative number lifts the bound.
  std::optional<int64_t> limit;
};
struct KvHistoryRangeOptions {
  std::string ns, key;
  OptText account_id, region;
  // Both ends are inclusive, in milliseconds since the Unix epoch. They are required fields, so
  // the zeros are only initial values and not defaults a caller can rely on.
  int64_t from = 0, to = 0;
  std::optional<int64_t> limit;
};
struct KvHistoryClearOptions {
  std::string ns, key;
  OptText account_id, region;
  // Leaving this out clears the key's whole history, not nothing.
  std::optional<int64_t> before;
};
struct KvHistoryRenameOptions {
  // These are key names, unlike the times called `from` and `to` in KvHistoryRangeOptions. There
  // is no account or region because the rename spans all of them.
  std::string ns, from, to;
};
struct KvHistoryDeleteOptions {
  std::string ns, key;
  OptText account_id, region;
  // The id that kv_append answered or that a history listing shows. The key fields are still
  // needed, since the entry is deleted only when it belongs to them.
  int64_t id = 0;
};

// Fields are read in declaration order, so that a positional array meets its
// first missing or wrong element first.

KvSetOptions read_json(const Json& v, Tag<KvSetOptions>) {
  // The name list and the reads below must keep the same order. In a positional array `value` is
  // the fifth element, after both optional fields, so a field inserted before it changes the
  // meaning of arrays that callers already send.
  RecordReader r(v, "struct KvSetOptions", {"namespace", "key", "account_id", "region", "value"});
  KvSetOptions o;
  o.ns = r.required<std::string>("namespace");
  o.key = r.required<std::string>("key");
  o.account_id = r.optional<std::string>("account_id");
  o.region = r.optional<std::string>("region");
  o.value = r.required<std::string>("value");
  r.finish();
  return o;
}

namespace {
// Shared by the get and delete records, whose fields are identical; the caller passes the struct
// name so that the reader is set up under the record actually asked for.
KvGetOptions read_get_like(const Json& v, std::string_view name) {
  RecordReader r(v, name, {"namespace", "key", "account_id", "region"});
  KvGetOptions o;
  o.ns = r.required<std::string>("namespace");
  o.key = r.required<std::string>("key");
  o.account_id = r.optional<std::string>("account_id");
  o.region = r.optional<std::string>("region");
  r.finish();
  return o;
}
}  // namespace

KvGetOptions read_json(const Json& v, Tag<KvGetOptions>) { return read_get_like(v, "struct KvGetOptions"); }
KvDeleteOptions read_json(const Json& v, Tag<KvDeleteOptions>) {
  // Initialises the base part directly from the returned record. This works while both structs
  // stay aggregates; a constructor added to KvDeleteOptions would break it.
  return KvDeleteOptions{read_get_like(v, "struct KvDeleteOptions")};
}

KvListOptions read_json(const Json& v, Tag<KvListOptions>) {
  RecordReader r(v, "struct KvListOptions", {"namespace", "account_id", "region"});
  KvListOptions o;
  o.ns = r.required<std::string>("namespace");
  o.account_id = r.optional<std::string>("account_id");
  o.region = r.optional<std::string>("region");
  r.finish();
  return o;
}

KvClearNamespaceOptions read_json(const Json& v, Tag<KvClearNamespaceOptions>) {
  // A one-field record names its array length in the singular.
  if (v.is_array() && v.empty()) fw::json::invalid_length(0, "struct KvClearNamespaceOptions with 1 element");
  // Only the empty array is handled separately above; objects and longer arrays go through the
  // reader as in the other records.
  RecordReader r(v, "struct KvClearNamespaceOptions", {"namespace"});
  KvClearNamespaceOptions o;
  o.ns = r.required<std::string>("namespace");
  r.finish();
  return o;
}

KvAppendOptions read_json(const Json& v, Tag<KvAppendOptions>) {
  // `user_arn` stands between `region` and `value`, so `value` is the sixth element of an array
  // here but the fifth in KvSetOptions.
  RecordReader r(v, "struct KvAppendOptions", {"namespace", "key", "account_id", "region", "user_arn", "value"});
  KvAppendOptions o;
  o.ns = r.required<std::string>("namespace");
  o.key = r.required<std::string>("key");
  o.account_id = r.optional<std::string>("account_id");
  o.region = r.optional<std::string>("region");
  o.user_arn = r.optional<std::string>("user_arn");
  o.value = r.required<std::string>("value");
  r.finish();
  return o;
}

KvHistoryListOptions read_json(const Json& v, Tag<KvHistoryListOptions>) {
  RecordReader r(v, "struct KvHistoryListOptions", {"namespace", "key", "account_id", "region", "limit"});
  KvHistoryListOptions o;
  o.ns = r.required<std::string>("namespace");
  o.key = r.required<std::string>("key");
  o.account_id = r.optional<std::string>("account_id");
  o.region = r.optional<std::string>("region");
  o.limit = r.optional<int64_t>("limit");
  r.finish();
  return o;
}

KvHistoryRangeOptions read_json(const Json& v, Tag<KvHistoryRangeOptions>) {
  // As an array, the two times are elements five and six and the optional limit comes last.
  RecordReader r(v, "struct KvHistoryRangeOptions",
                 {"namespace", "key", "account_id", "region", "from", "to", "limit"});
  KvHistoryRangeOptions o;
  o.ns = r.required<std::string>("namespace");
  o.key = r.required<std::string>("key");
  o.account_id = r.optional<std::string>("account_id");
  o.region = r.optional<std::string>("region");
  o.from = r.required<int64_t>("from");
  o.to = r.required<int64_t>("to");
  o.limit = r.optional<int64_t>("limit");
  r.finish();
  return o;
}

KvHistoryClearOptions read_json(const Json& v, Tag<KvHistoryClearOptions>) {
  RecordReader r(v, "struct KvHistoryClearOptions", {"namespace", "key", "account_id", "region", "before"});
  KvHistoryClearOptions o;
  o.ns = r.required<std::string>("namespace");
  o.key = r.required<std::string>("key");
  o.account_id = r.optional<std::string>("account_id");
  o.region = r.optional<std::string>("region");
  o.before = r.optional<int64_t>("before");
  r.finish();
  return o;
}

KvHistoryRenameOptions read_json(const Json& v, Tag<KvHistoryRenameOptions>) {
  RecordReader r(v, "struct KvHistoryRenameOptions", {"namespace", "from", "to"});
  KvHistoryRenameOptions o;
  o.ns = r.required<std::string>("namespace");
  // Read as strings, since here they are keys; the range record reads the same field names as
  // integers.
  o.from = r.required<std::string>("from");
  o.to = r.required<std::string>("to");
  r.finish();
  return o;
}

KvHistoryDeleteOptions read_json(const Json& v, Tag<KvHistoryDeleteOptions>) {
  RecordReader r(v, "struct KvHistoryDeleteOptions", {"namespace", "key", "account_id", "region", "id"});
  KvHistoryDeleteOptions o;
  o.ns = r.required<std::string>("namespace");
  o.key = r.required<std::string>("key");
  o.account_id = r.optional<std::string>("account_id");
  o.region = r.optional<std::string>("region");
  o.id = r.required<int64_t>("id");
  r.finish();
  return o;
}

namespace {

// ---- the common road -------------------------------------------------------

// Reads `options`. Every refusal, a missing `options` included, is worded as
// an invalid argument of this command.
template <class Options>
Options read_options(Call& call) {
  // The commands call this before with_database, so a bad argument is refused without taking the
  // database lock.
  return call.record_arg<Options>("options");
}

// Runs one operation under the database lock.
template <class Body>
Result<Json> with_database(Call& call, Body&& body) {
  // Declared before `lock`, so it is destroyed after it: the database handle outlives the lock
  // taken from it.
  auto db = call.app().state().shared<AppDatabase>();
  if (!db) return fail("state not managed for field `state` on command `" + std::string(call.name()) + "`");
  auto lock = db->lock();
  if (!lock) return fail("Failed to acquire kv store lock: " + lock.message());
  // The lock is released only after `body` has returned, so turning rows into JSON also happens
  // under it. `body` must not keep the connection reference for later use.
  return body(lock->connection());
}

// For operations that take plain text. The listing, pruning and single-entry delete operations
// receive the optional itself, and the service decides there what absence means.
std::string or_empty(const OptText& v) { return v.value_or(std::string()); }

Json history_json(const std::vector<KvHistoryEntry>& entries) {
  // Starting from an explicit array makes an empty history answer [] and not null. The order of
  // the entries is kept as the service returned it.
  Json out = Json::array();
  for (const auto& e : entries)
    out.push_back({{"id", e.id}, {"value", e.value}, {"created_at", e.created_at}, {"user_arn", e.user_arn}});
  return out;
}

// ---- the commands ----------------------------------------------------------

Result<Json> kv_set(Call& call) {
  auto o = read_options<KvSetOptions>(call);
  // Capturing `o` by reference is fine because with_database runs the lambda before it returns,
  // while `o` is still alive; the other commands rely on the same.
  return with_database(call, [&](sqlite::Connection& db) -> Result<Json> {
    FW_TRY_STATUS(kv_set_entry(db, o.ns, o.key, or_empty(o.account_id), or_empty(o.region), o.value));
    return Json(nullptr);
  });
}

Result<Json> kv_get(Call& call) {
  auto o = read_options<KvGetOptions>(call);
  return with_database(call, [&](sqlite::Connection& db) -> Result<Json> {
    FW_TRY(auto value, kv_get_entry(db, o.ns, o.key, or_empty(o.account_id), or_empty(o.region)));
    // A missing entry answers null, while a stored empty string answers "", so the window can tell
    // them apart.
    return value ? Json(*value) : Json(nullptr);
  });
}

Result<Json> kv_delete(Call& call) {
  auto o = read_options<KvDeleteOptions>(call);
  return with_database(call, [&](sqlite::Connection& db) -> Result<Json> {
    // The service doesn't report whether a row existed, so deleting an absent entry answers null
    // just like a real deletion.
    FW_TRY_STATUS(kv_delete_entry(db, o.ns, o.key, or_empty(o.account_id), or_empty(o.region)));
    return Json(nullptr);
  });
}

Result<Json> kv_list(Call& call) {
  auto o = read_options<KvListOptions>(call);
  return with_database(call, [&](sqlite::Connection& db) -> Result<Json> {
    // The optionals are passed as they are: or_empty here would turn "no filter" into "only
    // entries without an account or region". Rows carry both fields because an unfiltered list can
    // hold the same key several times.
    FW_TRY(auto entries, kv_list_entries(db, o.ns, o.account_id, o.region));
    Json out = Json::array();
    for (const auto& e : entries)
      out.push_back({{"key", e.key}, {"account_id", e.account_id}, {"region", e.region}, {"value", e.value}});
    return out;
  });
}

Result<Json> kv_clear_namespace(Call& call) {
  auto o = read_options<KvClearNamespaceOptions>(call);
  return with_database(call, [&](sqlite::Connection& db) -> Result<Json> {
    // Removes current values only; history of the same namespace remains and can still be listed.
    FW_TRY_STATUS(kv_clear_entries(db, o.ns));
    return Json(nullptr);
  });
}

Result<Json> kv_append(Call& call) {
  auto o = read_options<KvAppendOptions>(call);
  return with_database(call, [&](sqlite::Connection& db) -> Result<Json> {
    // Adds a row on every call, even when the value equals the last one. The id answered is what
    // kv_history_delete takes.
    FW_TRY(int64_t id, kv_append_history(db, o.ns, o.key, or_empty(o.account_id), or_empty(o.region),
                                         or_empty(o.user_arn), o.value));
    return Json(id);
  });
}

Result<Json> kv_history_list(Call& call) {
  auto o = read_options<KvHistoryListOptions>(call);
  return with_database(call, [&](sqlite::Connection& db) -> Result<Json> {
    FW_TRY(auto entries,
           kv_list_history(db, o.ns, o.key, o.account_id, o.region, o.limit.value_or(kDefaultHistoryLimit)));
    return history_json(entries);
  });
}

Result<Json> kv_history_range(Call& call) {
  auto o = read_options<KvHistoryRangeOptions>(call);
  return with_database(call, [&](sqlite::Connection& db) -> Result<Json> {
    // When `from` is later than `to`, no time satisfies both bounds and the answer is an empty
    // list, not an error. The default limit is 1000 here, against 100 for kv_history_list.
    FW_TRY(auto entries, kv_history_between(db, o.ns, o.key, o.account_id, o.region, o.from, o.to,
                                            o.limit.value_or(kDefaultHistoryRangeLimit)));
    return history_json(entries);
  });
}

Result<Json> kv_history_clear(Call& call) {
  auto o = read_options<KvHistoryClearOptions>(call);
  return with_database(call, [&](sqlite::Connection& db) -> Result<Json> {
    // Answers how many entries were removed; 0 is a normal result.
    FW_TRY(int64_t removed, kv_prune_history(db, o.ns, o.key, o.account_id, o.region, o.before));
    return Json(removed);
  });
}

Result<Json> kv_history_delete(Call& call) {
  auto o = read_options<KvHistoryDeleteOptions>(call);
  return with_database(call, [&](sqlite::Connection& db) -> Result<Json> {
    // Answers false both for an unknown id and for an id that belongs to another key.
    FW_TRY(bool deleted, kv_delete_history_entry(db, o.ns, o.key, o.account_id, o.region, o.id));
    return Json(deleted);
  });
}

Result<Json> kv_history_rename(Call& call) {
  auto o = read_options<KvHistoryRenameOptions>(call);
  return with_database(call, [&](sqlite::Connection& db) -> Result<Json> {
    // Counts history rows, not keys: three entries under "a" and two under "a/x" answer 5 when "a"
    // is renamed.
    FW_TRY(int64_t changed, kv_rename_history_prefix(db, o.ns, o.from, o.to));
    return Json(changed);
  });
}

// The command functions have internal linkage, so this table is their only way out: one that isn't
// listed here can't be called from elsewhere.
constexpr CommandSpec kCommands[] = {
    {"kv_set", CommandKind::Async, kv_set},
    {"kv_get", CommandKind::Async, kv_get},
    {"kv_delete", CommandKind::Async, kv_delete},
    {"kv_list", CommandKind::Async, kv_list},
    {"kv_clear_namespace", CommandKind::Async, kv_clear_namespace},
    {"kv_append", CommandKind::Async, kv_append},
    {"kv_history_list", CommandKind::Async, kv_history_list},
    {"kv_history_range", CommandKind::Async, kv_history_range},
    {"kv_history_clear", CommandKind::Async, kv_history_clear},
    {"kv_history_delete", CommandKind::Async, kv_history_delete},
    {"kv_history_rename", CommandKind::Async, kv_history_rename},
};

}  // namespace

// The table has static storage, so the span stays valid for the life of the program.
std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace fw::appdb
