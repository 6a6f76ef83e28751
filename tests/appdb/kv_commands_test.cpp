// The kv_ commands through the real dispatcher, against the database the
// headless run opened.
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "appdb/app_database.hpp"
#include "appdb/kv_store_service.hpp"
#include "appdb_test_util.hpp"
#include "support/test_support.hpp"

namespace fw::appdb {
namespace {

using test::invoke;

// The answer of a command that must succeed, its options given as JSON text.
Json kv_ok(const std::string& cmd, const std::string& options) {
  return test::ok(cmd, {{"options", Json::parse(options)}});
}

// The steps build on one another in namespace c1. HistoryCommands uses c2, because both run
// against the same headless database and would otherwise see each other's rows.
TEST(KvCommands, ValuesRoundTripWithAccountsAndRegions) {
  EXPECT_EQ(kv_ok("kv_get", R"({"namespace": "c1", "key": "theme"})"), nullptr);
  EXPECT_EQ(kv_ok("kv_set", R"({"namespace": "c1", "key": "theme", "value": "dark", "account_id": null})"), nullptr);
  EXPECT_EQ(kv_ok("kv_get", R"({"namespace": "c1", "key": "theme"})"), "dark");
  // An account or region that is left out, null or empty names the same unscoped entry: the value
  // stored with a null account is found again with an empty one.
  EXPECT_EQ(kv_ok("kv_get", R"({"namespace": "c1", "key": "theme", "account_id": "", "region": null})"), "dark");
  // Positional form, and members the record does not declare.
  EXPECT_EQ(kv_ok("kv_set", R"(["c1", "theme", "acct", "eu", "scoped"])"), nullptr);
  // The array above is read in the order namespace, key, account_id, region, value. The scoped
  // entry sits beside the unscoped one, and the unknown member x is ignored rather than refused.
  EXPECT_EQ(kv_ok("kv_get", R"({"namespace": "c1", "key": "theme", "account_id": "acct", "region": "eu", "x": 1})"),
            "scoped");
  EXPECT_EQ(kv_ok("kv_set", R"({"namespace": "c1", "key": "other", "value": "1"})"), nullptr);

  Json all = kv_ok("kv_list", R"({"namespace": "c1", "account_id": null})");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], Json({{"key", "other"}, {"account_id", ""}, {"region", ""}, {"value", "1"}}));
  // In a listing, empty differs from null: null filters nothing and gave all three rows, while
  // empty selects the entries stored without an account, theme and other.
  EXPECT_EQ(kv_ok("kv_list", R"({"namespace": "c1", "account_id": ""})").size(), 2u);
  EXPECT_EQ(kv_ok("kv_list", R"({"namespace": "c1", "region": "eu"})").size(), 1u);
  EXPECT_EQ(kv_ok("kv_list", R"({"namespace": "nothing-here"})"), Json::array());

  EXPECT_EQ(kv_ok("kv_delete", R"({"namespace": "c1", "key": "theme"})"), nullptr);
  EXPECT_EQ(kv_ok("kv_delete", R"({"namespace": "c1", "key": "theme"})"), nullptr);
  // The acct/eu entry is still stored, but a lookup without scopes does not fall back to it.
  EXPECT_EQ(kv_ok("kv_get", R"({"namespace": "c1", "key": "theme"})"), nullptr);
  EXPECT_EQ(kv_ok("kv_append", R"({"namespace": "c1", "key": "other", "value": "h"})").is_number_integer(), true);
  EXPECT_EQ(kv_ok("kv_clear_namespace", R"(["c1"])"), nullptr);
  EXPECT_EQ(kv_ok("kv_list", R"({"namespace": "c1"})"), Json::array());
  EXPECT_EQ(kv_ok("kv_history_list", R"({"namespace": "c1", "key": "other"})").size(), 1u);  // history stays
}

// Takes one key through its whole history. The counts carry over from step to step, so an added
// append changes the numbers further down.
TEST(KvCommands, HistoryCommands) {
  int64_t before = kv_now_ms();
  int64_t last = 0;
  // 101 entries are one more than the default page of 100, so the listing below must leave out the
  // oldest value, 0.
  for (int i = 0; i < 101; ++i) {
    Json id = kv_ok("kv_append", R"({"namespace": "c2", "key": "recent", "value": ")" + std::to_string(i) +
                                     R"(", "user_arn": "arn:me"})");
    ASSERT_TRUE(id.is_number_integer());
    EXPECT_GT(id.get<int64_t>(), last);
    last = id.get<int64_t>();
  }
  Json page = kv_ok("kv_history_list", R"({"namespace": "c2", "key": "recent"})");
  ASSERT_EQ(page.size(), 100u);
  EXPECT_EQ(page[0]["id"], last);
  EXPECT_EQ(page[0]["value"], "100");
  EXPECT_EQ(page[0]["user_arn"], "arn:me");
  EXPECT_GE(page[0]["created_at"].get<int64_t>(), before);
  EXPECT_LE(page[0]["created_at"].get<int64_t>(), kv_now_ms());
  // A limit of 0 means no rows; it is not taken as a missing limit, which would give 100.
  EXPECT_EQ(kv_ok("kv_history_list", R"({"namespace": "c2", "key": "recent", "limit": 0})"), Json::array());
  // A negative limit lifts the cap. The two nulls hold the places of account_id and region.
  EXPECT_EQ(kv_ok("kv_history_list", R"(["c2", "recent", null, null, -1])").size(), 101u);

  int64_t newest = page[0]["created_at"].get<int64_t>();
  // Both ends are included, so a range from a time to that same time still finds the entry. Others
  // may share the millisecond, hence at least one row, with the highest id first.
  Json range = kv_ok("kv_history_range", R"({"namespace": "c2", "key": "recent", "from": )" + std::to_string(newest) +
                                             R"(, "to": )" + std::to_string(newest) + "}");
  ASSERT_GE(range.size(), 1u);
  EXPECT_EQ(range[0]["id"], last);

  // Another key's id is not deleted through this key.
  Json foreign = kv_ok("kv_append", R"({"namespace": "c2", "key": "foreign", "value": "f"})");
  EXPECT_EQ(kv_ok("kv_history_delete", R"({"namespace": "c2", "key": "recent", "id": )" + foreign.dump() + "}"), false);
  EXPECT_EQ(kv_ok("kv_history_delete", R"({"namespace": "c2", "key": "recent", "id": )" + std::to_string(last) + "}"),
            true);

  // Two neighbours for the rename: recent/sub lies below the key and moves, although it belongs to
  // an account, while recently merely begins with the same letters and stays.
  kv_ok("kv_append", R"({"namespace": "c2", "key": "recent/sub", "value": "s", "account_id": "acct"})");
  kv_ok("kv_append", R"({"namespace": "c2", "key": "recently", "value": "r"})");
  // One of the 101 entries of recent was deleted above, so 100 are left, and recent/sub makes 101
  // again. The command takes no account and covers them together.
  EXPECT_EQ(kv_ok("kv_history_rename", R"({"namespace": "c2", "from": "recent", "to": "older"})"), 101);
  EXPECT_EQ(kv_ok("kv_history_list", R"({"namespace": "c2", "key": "recently"})").size(), 1u);
  EXPECT_EQ(kv_ok("kv_history_list", R"({"namespace": "c2", "key": "older/sub", "account_id": "acct"})").size(), 1u);

  Json kept = kv_ok("kv_history_list", R"({"namespace": "c2", "key": "older", "limit": 1})");
  // Entries strictly before this time are cleared. How many share the newest millisecond depends
  // on the speed of the run, so the checks compare sums with 100 instead of fixed counts.
  int64_t cut = kept[0]["created_at"].get<int64_t>();
  Json cleared =
      kv_ok("kv_history_clear", R"({"namespace": "c2", "key": "older", "before": )" + std::to_string(cut) + "}");
  EXPECT_EQ(kv_ok("kv_history_list", R"({"namespace": "c2", "key": "older", "limit": -1})").size(),
            100u - cleared.get<size_t>());
  // Without before, the rest of the key goes. If the first call removed 97, this one must answer
  // 3.
  Json rest = kv_ok("kv_history_clear", R"({"namespace": "c2", "key": "older"})");
  EXPECT_EQ(rest.get<size_t>() + cleared.get<size_t>(), 100u);
  EXPECT_EQ(kv_ok("kv_history_list", R"({"namespace": "c2", "key": "older"})"), Json::array());
}

struct Refusal {
  std::string cmd;
  // The whole argument object as JSON text, with the options member included, so that a case can
  // leave it out.
  std::string args;
  std::string reason;  // after "invalid args `options` for command `{cmd}`: "
};

// Collects the cases in one list: four for each command in the records table, 44 in all, and then
// faults in single fields. Each must give the exact sentence.
TEST(KvCommands, RefusalsNameTheRecordAndTheFault) {
  // Every record's texts: a value of the wrong type, and an empty array.
  const std::pair<std::string, std::string> records[] = {
      {"kv_set", "KvSetOptions with 5 elements"},
      {"kv_get", "KvGetOptions with 4 elements"},
      {"kv_delete", "KvDeleteOptions with 4 elements"},
      {"kv_list", "KvListOptions with 3 elements"},
      {"kv_clear_namespace", "KvClearNamespaceOptions with 1 element"},
      {"kv_append", "KvAppendOptions with 6 elements"},
      {"kv_history_list", "KvHistoryListOptions with 5 elements"},
      {"kv_history_range", "KvHistoryRangeOptions with 7 elements"},
      {"kv_history_clear", "KvHistoryClearOptions with 5 elements"},
      {"kv_history_rename", "KvHistoryRenameOptions with 3 elements"},
      {"kv_history_delete", "KvHistoryDeleteOptions with 5 elements"},
  };
  std::vector<Refusal> cases;
  for (const auto& [cmd, array_text] : records) {
    // Cuts the text at its first space: "KvSetOptions with 5 elements" gives "struct
    // KvSetOptions". A wrong type names the record alone, an empty array also the number of
    // elements.
    std::string record = "struct " + array_text.substr(0, array_text.find(' '));
    cases.push_back({cmd, "{}", "command " + cmd + " missing required key options"});
    cases.push_back({cmd, R"({"options": true})", "invalid type: boolean `true`, expected " + record});
    cases.push_back({cmd, R"({"options": null})", "invalid type: null, expected " + record});
    cases.push_back({cmd, R"({"options": []})", "invalid length 0, expected struct " + array_text});
  }
  // Faults inside an options value. Arrays fail in two ways: four elements for kv_set are too few
  // and name the record, while six are too many and get a general sentence. 9223372036854775808 is
  // one above the largest int64_t, so it counts as an invalid value, not an invalid type.
  const Refusal fields[] = {
      {"kv_set", R"({"options": {"key": "k", "value": "v"}})", "missing field `namespace`"},
      {"kv_set", R"({"options": {"namespace": "n", "key": "k"}})", "missing field `value`"},
      {"kv_set", R"({"options": ["n", "k", null, null]})",
       "invalid length 4, expected struct KvSetOptions with 5 elements"},
      {"kv_set", R"({"options": ["n", "k", null, null, "v", 1]})",
       "invalid length 6, expected fewer elements in array"},
      {"kv_set", R"({"options": [1, "k", null, null, "v"]})", "invalid type: integer `1`, expected a string"},
      {"kv_get", R"({"options": {"namespace": null, "key": "k"}})", "invalid type: null, expected a string"},
      {"kv_get", R"({"options": {"namespace": "n", "key": "k", "region": 5}})",
       "invalid type: integer `5`, expected a string"},
      {"kv_list", R"({"options": "n"})", "invalid type: string \"n\", expected struct KvListOptions"},
      {"kv_history_list", R"({"options": {"namespace": "n", "key": "k", "limit": 2.5}})",
       "invalid type: floating point `2.5`, expected i64"},
      {"kv_history_list", R"({"options": {"namespace": "n", "key": "k", "limit": "5"}})",
       "invalid type: string \"5\", expected i64"},
      {"kv_history_range", R"({"options": {"namespace": "n", "key": "k", "from": 0, "to": 9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"kv_history_range", R"({"options": {"namespace": "n", "key": "k", "from": 0}})", "missing field `to`"},
      {"kv_history_clear", R"({"options": {"namespace": "n", "key": "k", "before": true}})",
       "invalid type: boolean `true`, expected i64"},
      {"kv_history_delete", R"({"options": {"namespace": "n", "key": "k"}})", "missing field `id`"},
      {"kv_history_rename", R"({"options": {"namespace": "n", "from": "a"}})", "missing field `to`"},
      {"kv_clear_namespace", R"({"options": ["a", "b"]})", "invalid length 2, expected fewer elements in array"},
  };
  cases.insert(cases.end(), std::begin(fields), std::end(fields));

  for (const auto& c : cases) {
    auto out = invoke(test::headless_app(), c.cmd, c.args);
    ASSERT_TRUE(out.found) << c.cmd;
    EXPECT_FALSE(out.ok) << c.cmd << " " << c.args;
    EXPECT_EQ(out.value, "invalid args `options` for command `" + c.cmd + "`: " + c.reason) << c.args;
  }
}

TEST(KvCommands, WithoutAUsableDatabase) {
  // An application that has not registered the database yet.
  App bare;
  auto out = invoke(bare, "kv_get", R"({"options": {"namespace": "n", "key": "k"}})");
  ASSERT_TRUE(out.found);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value, "state not managed for field `state` on command `kv_get`");
  // Arguments are read first.
  out = invoke(bare, "kv_get", R"({"options": {}})");
  EXPECT_EQ(out.value, "invalid args `options` for command `kv_get`: missing field `namespace`");

  // A database whose lock was poisoned by a failing holder.
  App app;
  // This database has its own directory and App, because a poisoned lock stays poisoned and would
  // break other tests if it were the shared one.
  auto db = testing::open_or_fail(test::fresh_dir("poisoned") / "fennowick.db");
  ASSERT_TRUE(db);
  app.state().manage(db);
  EXPECT_TRUE(invoke(app, "kv_set", R"({"options": {"namespace": "n", "key": "k", "value": "v"}})").ok);
  try {
    // The lock must live inside the try block: the exception destroys it while unwinding, and that
    // is what poisons it.
    auto lock = db->lock();
    throw std::runtime_error("failure inside");
  } catch (const std::runtime_error&) {
  }
  for (const char* cmd : {"kv_get", "kv_history_list"}) {
    out = invoke(app, cmd, R"({"options": {"namespace": "n", "key": "k"}})");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.value, "Failed to acquire kv store lock: poisoned lock: another task failed inside");
  }
}

TEST(KvCommands, DatabaseFailuresPassTheOperationsSentence) {
  App app;
  auto db = testing::open_or_fail(test::fresh_dir("broken") / "fennowick.db");
  ASSERT_TRUE(db);
  app.state().manage(db);
  // The lock is a temporary that is gone at the end of this statement. Held in a variable, it
  // would still be taken when invoke needs it.
  ASSERT_TRUE(db->lock()->connection().exec("DROP TABLE kv_store"));
  auto out = invoke(app, "kv_set", R"({"options": {"namespace": "n", "key": "k", "value": "v"}})");
  EXPECT_FALSE(out.ok);
  // The sentence comes from the store operation with SQLite's own text behind it; the command adds
  // no prefix, unlike for a lock failure.
  EXPECT_EQ(out.value, "Failed to set kv entry: no such table: kv_store");
}

}  // namespace
}  // namespace fw::appdb
