// Opening fennowick.db: a new file, every earlier layout, interrupted and
// failed upgrades, and files the upgrade must leave alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "appdb/app_database.hpp"
#include "appdb/kv_store_service.hpp"
#include "appdb_test_util.hpp"
#include "support/file_size_limit.hpp"
#include "support/test_support.hpp"

namespace fw::appdb {
namespace {

using testing::RawDb;

// The tests compare this set for equality, so an index of an old layout that was left behind fails
// them just as a missing one does.
const std::set<std::string> kAllIndexes = {"idx_kv_ns_acct_region", "idx_hist_ns_key_acct_region_time",
                                           "idx_fav_user_type",     "idx_fav_type_region",
                                           "idx_fav_account",       "idx_fav_type_resource"};

// Layouts as earlier versions wrote them.
constexpr const char* kV1Store = R"(
CREATE TABLE kv_store (namespace TEXT NOT NULL, key TEXT NOT NULL, region TEXT NOT NULL DEFAULT '',
  value TEXT NOT NULL, updated_at INTEGER NOT NULL, PRIMARY KEY (namespace, key, region)) WITHOUT ROWID;
CREATE INDEX idx_kv_ns_region ON kv_store(namespace, region);
INSERT INTO kv_store VALUES ('ui', 'theme', '', '"dark"', 1000), ('s3', 'conn', 'eu-west-1', '{"a":1}', 2000),
  ('ui', 'it''s', '', 'quote', 3);
)";
// History without account_id and user_arn. Like the store above, it has fixed rows that
// expect_kv_data looks for.
constexpr const char* kV1History = R"(
CREATE TABLE kv_history (id INTEGER PRIMARY KEY AUTOINCREMENT, namespace TEXT NOT NULL, key TEXT NOT NULL,
  region TEXT NOT NULL DEFAULT '', value TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE INDEX idx_hist_ns_key_region_time ON kv_history(namespace, key, region, created_at);
INSERT INTO kv_history (namespace, key, region, value, created_at) VALUES ('ui', 'recent', '', 'a', 10),
  ('ui', 'recent', '', 'b', 20);
)";
// The same rows with account_id at the end, where ALTER TABLE ADD COLUMN puts it: an upgrade that
// added the column without looking would fail here.
constexpr const char* kV1HistoryWithAccount = R"(
CREATE TABLE kv_history (id INTEGER PRIMARY KEY AUTOINCREMENT, namespace TEXT NOT NULL, key TEXT NOT NULL,
  region TEXT NOT NULL DEFAULT '', value TEXT NOT NULL, created_at INTEGER NOT NULL,
  account_id TEXT NOT NULL DEFAULT '');
CREATE INDEX idx_hist_ns_key_region_time ON kv_history(namespace, key, region, created_at);
INSERT INTO kv_history (namespace, key, region, value, created_at) VALUES ('ui', 'recent', '', 'a', 10),
  ('ui', 'recent', '', 'b', 20);
)";
// account_id is part of the primary key, so a kv_store without it must be rebuilt rather than
// extended. The three values are those of the older layout, so one check serves both.
constexpr const char* kV2Store = R"(
CREATE TABLE kv_store (namespace TEXT NOT NULL, key TEXT NOT NULL, account_id TEXT NOT NULL DEFAULT '',
  region TEXT NOT NULL DEFAULT '', value TEXT NOT NULL, updated_at INTEGER NOT NULL,
  PRIMARY KEY (namespace, key, account_id, region)) WITHOUT ROWID;
CREATE INDEX idx_kv_ns_acct_region ON kv_store(namespace, account_id, region);
INSERT INTO kv_store VALUES ('ui', 'theme', '', '', '"dark"', 1000), ('s3', 'conn', '', 'eu-west-1', '{"a":1}', 2000),
  ('ui', 'it''s', '', '', 'quote', 3);
)";
// Both new columns stand before value, unlike in a history upgraded in place, where they come
// last. The position of a history column therefore differs from file to file.
constexpr const char* kV2History = R"(
CREATE TABLE kv_history (id INTEGER PRIMARY KEY AUTOINCREMENT, namespace TEXT NOT NULL, key TEXT NOT NULL,
  account_id TEXT NOT NULL DEFAULT '', region TEXT NOT NULL DEFAULT '', user_arn TEXT NOT NULL DEFAULT '',
  value TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE INDEX idx_hist_ns_key_acct_region_time ON kv_history(namespace, key, account_id, region, created_at);
INSERT INTO kv_history (namespace, key, value, created_at) VALUES ('ui', 'recent', 'a', 10), ('ui', 'recent', 'b', 20);
)";
const std::string kV2Tables = std::string(kV2Store) + kV2History;
constexpr const char* kFavorites = R"(
CREATE TABLE favorites (id TEXT PRIMARY KEY, user_arn TEXT NOT NULL, account_id TEXT NOT NULL,
  region TEXT NOT NULL DEFAULT '', type TEXT NOT NULL, resource_id TEXT NOT NULL, name TEXT,
  created_at INTEGER NOT NULL, data TEXT NOT NULL);
CREATE INDEX idx_fav_user_type ON favorites(user_arn, type);
CREATE INDEX idx_fav_type_region ON favorites(type, region);
CREATE INDEX idx_fav_account ON favorites(account_id);
CREATE INDEX idx_fav_type_resource ON favorites(type, resource_id);
INSERT INTO favorites VALUES ('f1', 'arn', 'acct', '', 'bucket', 'b1', NULL, 5, '{}');
)";

// Writes a file in an earlier layout and with any version number. raw goes out of scope on return,
// before the code under test opens the path.
std::filesystem::path make_file(const std::string& name, const std::string& sql, int64_t version) {
  auto path = test::fresh_dir(name) / "fennowick.db";
  RawDb raw(path);
  raw.exec(sql);
  raw.exec("PRAGMA user_version = " + std::to_string(version));
  return path;
}

// The values and history written by the layouts above, read through the
// key-value operations.
void expect_kv_data(AppDatabase& db, bool with_history = true) {
  // The lock is held to the end of the function, so callers must not hold it themselves.
  auto lock = db.lock();
  ASSERT_TRUE(lock);
  auto& c = lock->connection();
  // Rows from layouts without accounts must turn up under the empty account; region and value keep
  // what they had.
  auto theme = kv_get_entry(c, "ui", "theme", "", "");
  ASSERT_TRUE(theme) << theme.message();
  EXPECT_EQ(theme->value_or("<absent>"), "\"dark\"");
  auto conn = kv_get_entry(c, "s3", "conn", "", "eu-west-1");
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->value_or("<absent>"), "{\"a\":1}");
  auto quoted = kv_get_entry(c, "ui", "it's", "", "");
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->value_or("<absent>"), "quote");
  // Files that had no history skip the reading, but the append at the end still runs and proves
  // that the table was made.
  if (with_history) {
    auto history = kv_list_history(c, "ui", "recent", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(history) << history.message();
    ASSERT_EQ(history->size(), 2u);
    EXPECT_EQ((*history)[0].value, "b");
    EXPECT_EQ((*history)[0].created_at, 20);
    EXPECT_EQ((*history)[0].user_arn, "");
    EXPECT_EQ((*history)[1].value, "a");
  }
  // The upgraded tables take writes in the current layout.
  ASSERT_TRUE(kv_set_entry(c, "ui", "theme", "acct", "", "light"));
  // Like the set before it, this writes under acct, so the old entries are not replaced and later
  // counts of rows with an empty account do not change. The total number of rows in kv_store does
  // grow by one.
  ASSERT_TRUE(kv_append_history(c, "ui", "recent", "acct", "", "user", "c"));
}

TEST(AppDatabaseOpen, NewFileHasTheCurrentSchemaAndStaysPrivate) {
  auto path = test::fresh_dir("new") / "fennowick.db";
  auto db = testing::open_or_fail(path);
  ASSERT_TRUE(db);
  {
    // A write, so that the -wal and -shm files exist for the checks below. db stays open, because
    // SQLite removes both when the last connection closes.
    auto lock = db->lock();
    ASSERT_TRUE(kv_set_entry(lock->connection(), "n", "k", "", "", "v"));
  }
  RawDb raw(path);
  EXPECT_EQ(raw.user_version(), 4);
  // WAL mode is recorded in the file itself, so a second connection sees it without setting it.
  EXPECT_EQ(raw.one("PRAGMA journal_mode"), "wal");
  auto tables = raw.names("table");
  for (const char* t : {"kv_store", "kv_history", "favorites", "app_key"}) EXPECT_TRUE(tables.count(t)) << t;
  EXPECT_EQ(raw.names("index"), kAllIndexes);
  // Recent writes sit in -wal before they reach the main file, so the side files need the same
  // narrow mode.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat((path.string() + suffix).c_str(), &st), 0) << suffix;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
  }
}

TEST(AppDatabaseOpen, TightensAnExistingFileAndRefusesALink) {
  auto dir = test::fresh_dir("modes");
  auto path = dir / "fennowick.db";
  {
    RawDb raw(path);
    raw.exec("CREATE TABLE t(x)");
  }
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(testing::open_or_fail(path));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto link = dir / "link.db";
  // The link points at a file that has just opened without trouble, so the refusal can only be
  // about the link.
  std::filesystem::create_symlink(path, link);
  auto refused = open_kv_store(link);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.message().starts_with("Failed to open kv store database: ")) << refused.message();
}

struct UpgradeCase {
  std::string name;
  std::string sql;
  int64_t version;
  std::function<void(RawDb&)> check;
};

// Opens one file per earlier layout and expects version 4 with the same data. Version 0 does not
// mean empty: a file may carry tables under that number, with or without accounts, so the shape of
// the tables has to decide, not the version alone.
TEST(AppDatabaseOpen, UpgradesEveryEarlierVersionKeepingAllData) {
  const UpgradeCase cases[] = {
      {"v0 empty", "", 0, [](RawDb& raw) { EXPECT_EQ(raw.names("index"), kAllIndexes); }},
      {"v0 without account", std::string(kV1Store) + kV1History, 0,
       [](RawDb& raw) {
         EXPECT_EQ(raw.names("index"), kAllIndexes);
         EXPECT_EQ(raw.one("SELECT count(*) FROM kv_store WHERE account_id = ''"), "3");
       }},
      {"v0 with account", kV2Tables, 0, [](RawDb& raw) { EXPECT_EQ(raw.names("index"), kAllIndexes); }},
      {"v1", std::string(kV1Store) + kV1History, 1,
       [](RawDb& raw) {
         EXPECT_EQ(raw.names("index"), kAllIndexes);  // idx_kv_ns_region and the old history index are gone
         EXPECT_EQ(raw.one("SELECT region || '|' || value || '|' || updated_at FROM kv_store WHERE key = 'conn'"),
                   "eu-west-1|{\"a\":1}|2000");
         // Here account_id stands third: the table was rebuilt to get a new primary key.
         // kv_history below was extended, so its new columns stand last.
         EXPECT_EQ(raw.columns("kv_store"),
                   (std::vector<std::string>{"namespace", "key", "account_id", "region", "value", "updated_at"}));
         EXPECT_EQ(raw.columns("kv_history"), (std::vector<std::string>{"id", "namespace", "key", "region", "value",
                                                                        "created_at", "account_id", "user_arn"}));
         EXPECT_EQ(raw.one("SELECT count(*) FROM kv_history WHERE account_id = '' AND user_arn = ''"), "2");
       }},
      {"v1 history already with account", std::string(kV1Store) + kV1HistoryWithAccount, 1,
       [](RawDb& raw) {
         // account_id appears once: it was already there, and just user_arn had to be added.
         EXPECT_EQ(raw.columns("kv_history"), (std::vector<std::string>{"id", "namespace", "key", "region", "value",
                                                                        "created_at", "account_id", "user_arn"}));
       }},
      {"v1 without history", kV1Store, 1, [](RawDb& raw) { EXPECT_EQ(raw.names("index"), kAllIndexes); }},
      {"v2", kV2Tables, 2, [](RawDb& raw) { EXPECT_EQ(raw.names("index"), kAllIndexes); }},
      {"v3", kV2Tables + kFavorites, 3,
       [](RawDb& raw) {
         EXPECT_EQ(raw.names("index"), kAllIndexes);
         EXPECT_EQ(raw.one("SELECT id || resource_id FROM favorites"), "f1b1");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses the same directory name and relies on fresh_dir to empty it; a leftover file
    // would make CREATE TABLE fail.
    auto path = make_file("upgrade", c.sql, c.version);
    auto db = testing::open_or_fail(path);
    ASSERT_TRUE(db);
    // The empty file has no old values to look for, and one layout has no history.
    if (!c.sql.empty()) expect_kv_data(*db, c.name != "v1 without history");
    RawDb raw(path);
    EXPECT_EQ(raw.user_version(), 4);
    auto tables = raw.names("table");
    for (const char* t : {"kv_store", "kv_history", "favorites", "app_key"}) EXPECT_TRUE(tables.count(t)) << t;
    // kv_store_v2 is the working copy of a rebuild and must be gone once that is done.
    EXPECT_FALSE(tables.count("kv_store_v2"));
    c.check(raw);
  }
}

TEST(AppDatabaseOpen, EveryUpgradePathBringsTheHistoryToTheCurrentShape) {
  // kv_store already has accounts, but an older build left the history behind
  // (or never made it): reads and appends must work after the upgrade.
  struct History {
    const char* name;
    std::string sql;
  };
  const History histories[] = {
      {"history without account or user", kV1History},
      {"history with account only", kV1HistoryWithAccount},
      {"no history", ""},
  };
  // Each version is paired with each history, nine files in all. Version 3 also brings its
  // favorites table. The number says nothing certain about the history, so each upgrade path has
  // to look at the columns themselves.
  const std::pair<int64_t, std::string> entries[] = {{0, ""}, {2, ""}, {3, kFavorites}};
  for (const auto& [version, extra] : entries) {
    for (const auto& h : histories) {
      SCOPED_TRACE("version " + std::to_string(version) + ", " + h.name);
      auto path = make_file("history-shape", std::string(kV2Store) + h.sql + extra, version);
      auto db = testing::open_or_fail(path);
      ASSERT_TRUE(db);
      expect_kv_data(*db, !h.sql.empty());
      RawDb raw(path);
      EXPECT_EQ(raw.user_version(), 4);
      EXPECT_EQ(raw.names("index"), kAllIndexes);
      // expect_kv_data appended one row under acct, which this count leaves out; the two old rows
      // must have both new columns empty.
      EXPECT_EQ(raw.one("SELECT count(*) FROM kv_history WHERE account_id = '' AND user_arn = ''"),
                h.sql.empty() ? "0" : "2");
    }
  }
}

TEST(AppDatabaseOpen, RecoversAnUpgradeInterruptedByAnEarlierBuild) {
  // Stopped after dropping kv_store and before renaming the copy: every value
  // is in kv_store_v2 only.
  auto stranded = make_file("stranded", std::string(kV1Store) + kV1History + R"(
ALTER TABLE kv_history ADD COLUMN account_id TEXT NOT NULL DEFAULT '';
ALTER TABLE kv_history ADD COLUMN user_arn TEXT NOT NULL DEFAULT '';
DROP INDEX idx_hist_ns_key_region_time;
CREATE INDEX idx_hist_ns_key_acct_region_time ON kv_history(namespace, key, account_id, region, created_at);
CREATE TABLE kv_store_v2 (namespace TEXT NOT NULL, key TEXT NOT NULL, account_id TEXT NOT NULL DEFAULT '',
  region TEXT NOT NULL DEFAULT '', value TEXT NOT NULL, updated_at INTEGER NOT NULL,
  PRIMARY KEY (namespace, key, account_id, region)) WITHOUT ROWID;
INSERT INTO kv_store_v2 SELECT namespace, key, '', region, value, updated_at FROM kv_store;
DROP TABLE kv_store;
)",
                            1);
  // Stopped while copying: kv_store is whole, the copy holds part of it.
  auto partial = make_file("partial", std::string(kV1Store) + kV1History + R"(
CREATE TABLE kv_store_v2 (namespace TEXT NOT NULL, key TEXT NOT NULL, account_id TEXT NOT NULL DEFAULT '',
  region TEXT NOT NULL DEFAULT '', value TEXT NOT NULL, updated_at INTEGER NOT NULL,
  PRIMARY KEY (namespace, key, account_id, region)) WITHOUT ROWID;
INSERT INTO kv_store_v2 VALUES ('ui', 'theme', '', '', 'stale', 1);
)",
                           1);
  // The two files call for opposite choices. With kv_store gone, the copy holds the values and
  // must be used; with kv_store present, the copy must be thrown away, or theme would read stale
  // instead of dark.
  for (const auto& path : {stranded, partial}) {
    SCOPED_TRACE(path.parent_path().filename().string());
    auto db = testing::open_or_fail(path);
    ASSERT_TRUE(db);
    expect_kv_data(*db);
    RawDb raw(path);
    EXPECT_EQ(raw.user_version(), 4);
    EXPECT_FALSE(raw.names("table").count("kv_store_v2"));
    EXPECT_EQ(raw.names("index"), kAllIndexes);
    EXPECT_EQ(raw.one("SELECT count(*) FROM kv_store"), "4");  // three old rows and the one written above
  }
}

TEST(AppDatabaseOpen, AFailedUpgradeLeavesTheFileAsItWas) {
  // An object squatting on an index name makes the last steps fail after the
  // key-value tables were already rebuilt.
  auto path = make_file("failing", std::string(kV1Store) + kV1History + "CREATE TABLE idx_fav_account (x);", 1);
  auto failed = open_kv_store(path);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.message().starts_with("Failed to create favorites table: ")) << failed.message();
  {
    RawDb raw(path);
    // Version, columns, rows and tables are all as before, so the steps are undone together. Were
    // the tables rebuilt and the number left at 1, the next start would meet a layout that its
    // version does not describe.
    EXPECT_EQ(raw.user_version(), 1);
    EXPECT_EQ(raw.columns("kv_store"), (std::vector<std::string>{"namespace", "key", "region", "value", "updated_at"}));
    EXPECT_EQ(raw.columns("kv_history"),
              (std::vector<std::string>{"id", "namespace", "key", "region", "value", "created_at"}));
    EXPECT_EQ(raw.one("SELECT count(*) FROM kv_store"), "3");
    auto tables = raw.names("table");
    EXPECT_FALSE(tables.count("kv_store_v2"));
    EXPECT_FALSE(tables.count("favorites"));
    // Removing the obstacle is all it takes: the next open must carry out the full upgrade from
    // the untouched file.
    raw.exec("DROP TABLE idx_fav_account");
  }
  auto db = testing::open_or_fail(path);
  ASSERT_TRUE(db);
  expect_kv_data(*db);
  RawDb raw(path);
  EXPECT_EQ(raw.user_version(), 4);
}

// A first start under a file-size limit too small for the database says
// that the limit stopped it, not only that a write failed.
TEST(AppDatabaseOpen, AFileSizeLimitIsNamed) {
  auto path = test::fresh_dir("size-limit") / "fennowick.db";
  std::string message;
  {
    // A file-size limit applies to the whole process, so it is confined to this block and the
    // message is carried out for the check.
    test::FileSizeLimit limit(16 * 1024);
    auto db = open_kv_store(path);
    ASSERT_FALSE(db);
    message = db.message();
  }
  EXPECT_NE(message.find(test::kFileSizeLimitText), std::string::npos) << message;
}

TEST(AppDatabaseOpen, LeavesCurrentAndNewerFilesAlone) {
  auto path = test::fresh_dir("current") / "fennowick.db";
  ASSERT_TRUE(testing::open_or_fail(path));
  std::string schema_before;
  {
    RawDb raw(path);
    // SQLite raises schema_version whenever the schema changes. An equal number after the second
    // open shows that no table or index was made or dropped again.
    schema_before = raw.one("PRAGMA schema_version");
  }
  ASSERT_TRUE(testing::open_or_fail(path));
  {
    RawDb raw(path);
    EXPECT_EQ(raw.one("PRAGMA schema_version"), schema_before);
  }

  // A later version's file opens unchanged, even without this version's tables.
  auto newer = make_file("newer", "CREATE TABLE future (x); INSERT INTO future VALUES (1);", 5);
  ASSERT_TRUE(testing::open_or_fail(newer));
  RawDb raw(newer);
  EXPECT_EQ(raw.user_version(), 5);
  // Compared for equality, so that any table of this version added to the newer file would fail
  // the test.
  EXPECT_EQ(raw.names("table"), (std::set<std::string>{"future"}));
}

TEST(AppDatabaseOpen, RefusesANegativeVersion) {
  // user_version is a signed number, so a file can hold -1; it must not be taken for an early
  // version to upgrade from.
  auto path = make_file("negative", "CREATE TABLE t (x);", -1);
  auto refused = open_kv_store(path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "Unknown schema version -1");
}

TEST(AppDatabaseOpen, InspectionsTakeNamesAsValues) {
  auto path = test::fresh_dir("inspect") / "fennowick.db";
  auto db = testing::open_or_fail(path);
  ASSERT_TRUE(db);
  auto lock = db->lock();
  auto& c = lock->connection();
  EXPECT_TRUE(*kv_table_columns(c, "kv_store", "account_id"));
  // SQLite itself ignores case in column names; this check does not, so callers must give the
  // exact spelling.
  EXPECT_FALSE(*kv_table_columns(c, "kv_store", "Account_ID"));
  // One name would end a single-quoted text, the other a double-quoted name, if it were pasted
  // into the statement. As a value, each is just the name of a table that does not exist.
  for (std::string hostile : {"kv_store'); DROP TABLE kv_store; --", "kv_store\"; DROP TABLE kv_store; --"}) {
    auto exists = kv_table_exists(c, hostile);
    ASSERT_TRUE(exists) << exists.message();
    EXPECT_FALSE(*exists);
    // A missing table has no columns: the answer is false, not an error.
    auto has = kv_table_columns(c, hostile, "key");
    ASSERT_TRUE(has) << has.message();
    EXPECT_FALSE(*has);
  }
  // Asked last, to show that kv_store outlived both names.
  EXPECT_TRUE(*kv_table_exists(c, "kv_store"));
}

TEST(AppDatabaseLock, AHolderThatFailsInsidePoisonsIt) {
  auto db = testing::open_or_fail(test::fresh_dir("poison") / "fennowick.db");
  ASSERT_TRUE(db);
  {
    auto lock = db->lock();
    ASSERT_TRUE(lock);
  }  // a normal holder leaves it usable
  ASSERT_TRUE(db->lock());
  try {
    auto lock = db->lock();
    // The exception leaves the block while lock is alive; its destructor runs during unwinding,
    // and from then on lock() refuses.
    throw std::runtime_error("failure inside");
  } catch (const std::runtime_error&) {
  }
  auto refused = db->lock();
  ASSERT_FALSE(refused);
  // The commands put their own prefix before this text, so a change of wording here also changes
  // what kv_commands_test.cpp must expect.
  EXPECT_EQ(refused.message(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace fw::appdb
