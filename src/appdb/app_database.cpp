/*
 * Opens the SQLite file, brings its schema to the current version, and implements the lock that
 * lends its one connection out. open_kv_store prepares the file, opens and configures the
 * connection and runs upgrade_schema before an AppDatabase exists, so the upgrade needs no lock.
 * upgrade_schema runs its steps inside one transaction and writes the version number last. The
 * steps look at the tables and columns really present as well as at the number, because the two
 * can disagree in an old file.
 */
#include "appdb/app_database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/fd.hpp"
#include "base/os_error.hpp"

namespace fw::appdb {

namespace {

// The full key-value schema, as a new file gets it.
constexpr const char* kCreateKvSchema = R"sql(
CREATE TABLE kv_store (
  namespace TEXT NOT NULL,
  key TEXT NOT NULL,
  account_id TEXT NOT NULL DEFAULT '',
  region TEXT NOT NULL DEFAULT '',
  value TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (namespace, key, account_id, region)
) WITHOUT ROWID;
CREATE INDEX idx_kv_ns_acct_region ON kv_store(namespace, account_id, region);
CREATE TABLE kv_history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  namespace TEXT NOT NULL,
  key TEXT NOT NULL,
  account_id TEXT NOT NULL DEFAULT '',
  region TEXT NOT NULL DEFAULT '',
  user_arn TEXT NOT NULL DEFAULT '',
  value TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX idx_hist_ns_key_acct_region_time ON kv_history(namespace, key, account_id, region, created_at);
)sql";

// The columns must stay the same as those of kv_history in kCreateKvSchema, so that a file without
// the table ends up like a new one.
constexpr const char* kCreateHistoryIfMissing = R"sql(
CREATE TABLE IF NOT EXISTS kv_history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  namespace TEXT NOT NULL,
  key TEXT NOT NULL,
  account_id TEXT NOT NULL DEFAULT '',
  region TEXT NOT NULL DEFAULT '',
  user_arn TEXT NOT NULL DEFAULT '',
  value TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_hist_ns_key_acct_region_time ON kv_history(namespace, key, account_id, region, created_at);
)sql";

// Can be repeated: once the old index is gone and the new one exists, both statements do nothing.
// The new index names account_id, so that column must have been added first.
constexpr const char* kRebuildHistoryIndex = R"sql(
DROP INDEX IF EXISTS idx_hist_ns_key_region_time;
CREATE INDEX IF NOT EXISTS idx_hist_ns_key_acct_region_time ON kv_history(namespace, key, account_id, region, created_at);
)sql";

// Version 1 stored values without an account; the table is rebuilt because
// the account joins the primary key.
constexpr const char* kRebuildKvStore = R"sql(
CREATE TABLE kv_store_v2 (
  namespace TEXT NOT NULL,
  key TEXT NOT NULL,
  account_id TEXT NOT NULL DEFAULT '',
  region TEXT NOT NULL DEFAULT '',
  value TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (namespace, key, account_id, region)
) WITHOUT ROWID;
INSERT INTO kv_store_v2 (namespace, key, account_id, region, value, updated_at)
  SELECT namespace, key, '', region, value, updated_at FROM kv_store;
DROP TABLE kv_store;
ALTER TABLE kv_store_v2 RENAME TO kv_store;
DROP INDEX IF EXISTS idx_kv_ns_region;
CREATE INDEX IF NOT EXISTS idx_kv_ns_acct_region ON kv_store(namespace, account_id, region);
)sql";

// Earlier builds rebuilt kv_store statement by statement; one that stopped
// between dropping kv_store and renaming the copy left every value in
// kv_store_v2 alone.
constexpr const char* kAdoptRebuiltCopy = R"sql(
ALTER TABLE kv_store_v2 RENAME TO kv_store;
DROP INDEX IF EXISTS idx_kv_ns_region;
CREATE INDEX IF NOT EXISTS idx_kv_ns_acct_region ON kv_store(namespace, account_id, region);
)sql";

// An existing table is left as it is, whatever its columns, so a column added here would not reach
// older files without an upgrade step of its own.
constexpr const char* kCreateFavorites = R"sql(
CREATE TABLE IF NOT EXISTS favorites (
  id TEXT PRIMARY KEY,
  user_arn TEXT NOT NULL,
  account_id TEXT NOT NULL,
  region TEXT NOT NULL DEFAULT '',
  type TEXT NOT NULL,
  resource_id TEXT NOT NULL,
  name TEXT,
  created_at INTEGER NOT NULL,
  data TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_fav_user_type ON favorites(user_arn, type);
CREATE INDEX IF NOT EXISTS idx_fav_type_region ON favorites(type, region);
CREATE INDEX IF NOT EXISTS idx_fav_account ON favorites(account_id);
CREATE INDEX IF NOT EXISTS idx_fav_type_resource ON favorites(type, resource_id);
)sql";

// The primary key and the CHECK together allow one row at most, with id 1; a second insert fails
// instead of adding another key.
constexpr const char* kCreateAppKey = R"sql(
CREATE TABLE IF NOT EXISTS app_key (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  key TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
)sql";

// The reason is appended directly to `what`, which therefore ends in ": "; past_limit in
// open_kv_store also cuts the message at that mark.
Status step(sqlite::Connection& db, const char* sql, std::string_view what) {
  auto done = db.exec(sql);
  if (!done) return fail(std::string(what) + done.message());
  return {};
}

// SQLite reports 0 for a file that never set a version, which includes one just created.
Result<int64_t> read_user_version(sqlite::Connection& db) {
  auto stmt = db.prepare("PRAGMA user_version");
  if (!stmt) return fail("Failed to read schema version: " + stmt.message());
  auto row = stmt->step();
  if (!row) return fail("Failed to read schema version: " + row.message());
  if (!*row) return fail("Failed to read schema version: no row");
  return stmt->int64(0);
}

// Must run before upgrade_schema creates a missing kv_store. Otherwise a version 0 file whose
// values are all in kv_store_v2 would get an empty kv_store, and the copy would then be dropped as
// redundant. A leftover copy would also make the plain CREATE TABLE in kRebuildKvStore fail.
Status recover_interrupted_rebuild(sqlite::Connection& db) {
  FW_TRY(bool leftover, kv_table_exists(db, "kv_store_v2"));
  if (!leftover) return {};
  FW_TRY(bool store, kv_table_exists(db, "kv_store"));
  constexpr std::string_view what = "Failed to recover kv_store from an interrupted upgrade: ";
  // While kv_store still exists it was never dropped and holds every value;
  // the copy is redone by the rebuild when still needed.
  if (store) return step(db, "DROP TABLE kv_store_v2;", what);
  return step(db, kAdoptRebuiltCopy, what);
}

// Brings kv_history to the current shape whatever layout it was left in:
// an old build may have added accounts to kv_store without touching the
// history, so every upgrade path inspects it.
Status upgrade_history(sqlite::Connection& db) {
  FW_TRY(bool history, kv_table_exists(db, "kv_history"));
  // Without the history table every history read and append would fail for good.
  if (!history) return step(db, kCreateHistoryIfMissing, "Failed to create kv_history table: ");
  // Each column is looked for first because SQLite refuses to add one that exists. Rows already
  // there read the default '' in a new column, which NOT NULL requires here.
  FW_TRY(bool has_account, kv_table_columns(db, "kv_history", "account_id"));
  if (!has_account) {
    FW_TRY_STATUS(step(db, "ALTER TABLE kv_history ADD COLUMN account_id TEXT NOT NULL DEFAULT '';",
                       "Failed to add account_id to kv_history: "));
  }
  FW_TRY(bool has_user, kv_table_columns(db, "kv_history", "user_arn"));
  if (!has_user) {
    FW_TRY_STATUS(step(db, "ALTER TABLE kv_history ADD COLUMN user_arn TEXT NOT NULL DEFAULT '';",
                       "Failed to add user_arn to kv_history: "));
  }
  // Runs even when no column was added, since a table with both columns may still lack the current
  // index.
  return step(db, kRebuildHistoryIndex, "Failed to rebuild kv_history indexes: ");
}

// Version 1 stored values without an account.
Status upgrade_store(sqlite::Connection& db) {
  FW_TRY(bool store, kv_table_exists(db, "kv_store"));
  if (!store) return {};
  FW_TRY(bool has_account, kv_table_columns(db, "kv_store", "account_id"));
  // The column decides, not the version. Rebuilding a table that has accounts would write '' for
  // each of them, losing them or making rows that differ only by account collide in the primary
  // key.
  if (has_account) return {};
  return step(db, kRebuildKvStore, "Failed to migrate kv_store to v2: ");
}

}  // namespace

// Only an exception begun while the lock was held counts. A Lock taken during unwinding starts
// with exceptions_ at 1, and a normal exit then compares 1 > 1, which is false. A moved-from Lock
// owns nothing and marks nothing. The flag is set before guard_ releases the mutex, so the next
// waiter sees it.
AppDatabase::Lock::~Lock() {
  if (guard_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
}

Result<AppDatabase::Lock> AppDatabase::lock() {
  std::unique_lock guard(mutex_);
  // Tested after the mutex is taken, so that a thread that waited behind the failing holder is
  // refused too. Nothing clears the flag, so later calls on this object keep failing.
  if (poisoned_.load()) return fail(std::string(kPoisonedLock));
  return Lock(*this, std::move(guard));
}

Result<bool> kv_table_exists(sqlite::Connection& db, std::string_view table) {
  auto failed = [&](const std::string& msg) {
    return fail("Failed to check for table " + std::string(table) + ": " + msg);
  };
  auto stmt = db.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!stmt) return failed(stmt.message());
  if (auto b = stmt->bind(1, table); !b) return failed(b.message());
  auto row = stmt->step();
  if (!row) return failed(row.message());
  return *row && stmt->int64(0) > 0;
}

Result<bool> kv_table_columns(sqlite::Connection& db, std::string_view table, std::string_view column) {
  auto stmt = db.prepare("SELECT name FROM pragma_table_info(?1)");
  if (!stmt) return fail("Failed to inspect table " + std::string(table) + ": " + stmt.message());
  if (auto b = stmt->bind(1, table); !b)
    return fail("Failed to read columns for " + std::string(table) + ": " + b.message());
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail("Failed to read column name: " + row.message());
    if (!*row) return false;
    if (stmt->text(0) == column) return true;
  }
}

Status upgrade_schema(sqlite::Connection& db) {
  FW_TRY(int64_t version, read_user_version(db));
  // A current or newer file returns here, before a transaction is started.
  if (version >= kSchemaVersion) return {};
  if (version < 0) return fail("Unknown schema version " + std::to_string(version));

  auto tx = sqlite::Transaction::begin(db);
  if (!tx) return fail("Failed to start the schema upgrade: " + tx.message());
  // Another process may have finished the upgrade while this one waited.
  FW_TRY(version, read_user_version(db));
  if (version >= kSchemaVersion) return {};

  FW_TRY_STATUS(recover_interrupted_rebuild(db));
  // Version 0 is a new file or one with tables but no number. The latter keeps its kv_store and
  // goes through the same steps as version 1.
  if (version == 0) {
    FW_TRY(bool store, kv_table_exists(db, "kv_store"));
    if (!store) FW_TRY_STATUS(step(db, kCreateKvSchema, "Failed to create kv store schema: "));
  }
  // Not tied to a version: a version 3 file gets this step and app_key, while a version 1 file
  // also gets the store rebuild and favorites. On a new file it finds everything in place.
  FW_TRY_STATUS(upgrade_history(db));
  if (version <= 1) FW_TRY_STATUS(upgrade_store(db));
  if (version <= 2) FW_TRY_STATUS(step(db, kCreateFavorites, "Failed to create favorites table: "));
  FW_TRY_STATUS(step(db, kCreateAppKey, "Failed to create app_key table: "));
  // The literal must change together with kSchemaVersion; if it stayed lower, each open would run
  // the upgrade again.
  FW_TRY_STATUS(step(db, "PRAGMA user_version = 4;", "Failed to set schema version: "));
  if (auto done = tx->commit(); !done) return fail("Failed to set schema version: " + done.message());
  return {};
}

Result<std::shared_ptr<AppDatabase>> open_kv_store(const std::filesystem::path& path) {
  // Create the file ourselves so that it (and the WAL files SQLite derives
  // from it, which take its mode) is readable by the owner only; never
  // through a symbolic link.
  if (const Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)); fd.valid())
    ::fchmod(fd.get(), 0600);
  else
    return fail("Failed to open kv store database: " + errno_text());

  // SQLITE_OPEN_NOMUTEX turns off SQLite's own locking of the connection, so threads sharing it
  // must hold AppDatabase's mutex.
  auto opened = sqlite::Connection::open(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!opened) return fail("Failed to open kv store database: " + opened.message());
  sqlite::Connection db = std::move(*opened);
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), 5000);

  // SQLite tells a write past the process's file-size limit (ulimit -f)
  // only as "disk I/O error": the limit is named instead.
  auto past_limit = [&](Error error) {
    // Keeps the step name and replaces the reason: in "Failed to set schema version: disk I/O
    // error" the mark is at 28, so the first 30 characters stay. Other errors pass unchanged.
    if (sqlite3_system_errno(db.get()) == EFBIG) {
      const size_t step = error.message.find(": ");
      error.message =
          (step == std::string::npos ? std::string() : error.message.substr(0, step + 2)) + errno_text(EFBIG);
    }
    return error;
  };
  // WAL mode is stored in the file, but synchronous belongs to the connection and must be set on
  // each open. This comes before the upgrade because SQLite cannot switch to WAL inside a
  // transaction.
  if (auto set = db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"); !set)
    return past_limit(fail("Failed to set kv store pragmas: " + set.message()));
  if (auto upgraded = upgrade_schema(db); !upgraded) return past_limit(upgraded.take_error());
  return std::make_shared<AppDatabase>(std::move(db));
}

}  // namespace fw::appdb
