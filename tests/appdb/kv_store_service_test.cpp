// The key-value operations on a real database file.
#include "appdb/kv_store_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "appdb_test_util.hpp"
#include "support/test_support.hpp"

namespace fw::appdb {
namespace {

// Each test gets a new fixture and so a database file of its own; tests may drop tables or rewrite
// times without touching one another.
class KvStore : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = testing::open_or_fail(test::fresh_dir("kv") / "fennowick.db");
    ASSERT_TRUE(db_);
  }
  // The tests run on one thread: the lock is taken only to reach the connection.
  sqlite::Connection& c() { return db_->lock().value().connection(); }

  // Reads one key's whole history, newest first: the limit of -1 means no cap. Leaving out account
  // or region reads the entries stored without one, not those of every account.
  std::vector<std::string> history_values(std::string_view ns, std::string_view key,
                                          std::optional<std::string> account = std::nullopt,
                                          std::optional<std::string> region = std::nullopt) {
    auto h = kv_list_history(c(), ns, key, account, region, -1);
    EXPECT_TRUE(h) << h.message();
    std::vector<std::string> out;
    for (const auto& e : *h) out.push_back(e.value);
    return out;
  }

  std::shared_ptr<AppDatabase> db_;
};

TEST_F(KvStore, EntriesAreNamedByAllFourTexts) {
  ASSERT_TRUE(kv_set_entry(c(), "ns", "k", "acct", "", "scoped"));
  EXPECT_EQ(*kv_get_entry(c(), "ns", "k", "", ""), std::nullopt);  // '' is not a wildcard
  EXPECT_EQ(*kv_get_entry(c(), "ns", "k", "acct", ""), "scoped");

  int64_t before = kv_now_ms();
  ASSERT_TRUE(kv_set_entry(c(), "ns", "k", "", "", "first"));
  ASSERT_TRUE(kv_set_entry(c(), "ns", "k", "", "", "second"));
  EXPECT_EQ(*kv_get_entry(c(), "ns", "k", "", ""), "second");
  // The table is read directly to see updated_at. One row shows that the second set replaced the
  // first, and its time must lie between the two clock readings.
  auto stmt = c().prepare("SELECT count(*), max(updated_at) FROM kv_store WHERE namespace = 'ns' AND account_id = ''");
  ASSERT_TRUE(stmt && *stmt->step());
  EXPECT_EQ(stmt->int64(0), 1);
  EXPECT_GE(stmt->int64(1), before);
  EXPECT_LE(stmt->int64(1), kv_now_ms());

  ASSERT_TRUE(kv_delete_entry(c(), "ns", "k", "", ""));
  ASSERT_TRUE(kv_delete_entry(c(), "ns", "k", "", ""));  // missing is no error
  EXPECT_EQ(*kv_get_entry(c(), "ns", "k", "", ""), std::nullopt);
  EXPECT_EQ(*kv_get_entry(c(), "ns", "k", "acct", ""), "scoped");
}

// Fills one namespace with each mix of account and region, plus a row in another namespace that
// must not show up in any listing of the first.
TEST_F(KvStore, ListingFiltersOnlyByGivenScopes) {
  ASSERT_TRUE(kv_set_entry(c(), "list", "a", "", "", "1"));
  ASSERT_TRUE(kv_set_entry(c(), "list", "b", "acct", "", "2"));
  ASSERT_TRUE(kv_set_entry(c(), "list", "c", "acct", "eu", "3"));
  ASSERT_TRUE(kv_set_entry(c(), "list", "d", "", "eu", "4"));
  ASSERT_TRUE(kv_set_entry(c(), "other", "e", "", "", "5"));
  using Opt = std::optional<std::string>;
  struct Case {
    Opt account, region;
    // The keys of the expected rows joined into one text. As each key is a single letter, it
    // checks both the selection and the order.
    std::string keys;
  };
  // std::nullopt leaves a column unfiltered, while an empty text matches just the rows stored with
  // an empty one. So account acct alone gives b and c whatever their region, and two empty texts
  // leave a.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "abcd"}, {Opt(""), std::nullopt, "ad"}, {Opt("acct"), std::nullopt, "bc"},
      {std::nullopt, Opt("eu"), "cd"},      {Opt(""), Opt(""), "a"},       {Opt("acct"), Opt("eu"), "c"},
      {Opt("none"), std::nullopt, ""},
  };
  for (const auto& cs : cases) {
    auto entries = kv_list_entries(c(), "list", cs.account, cs.region);
    ASSERT_TRUE(entries) << entries.message();
    std::string keys;
    for (const auto& e : *entries) keys += e.key;
    EXPECT_EQ(keys, cs.keys) << cs.account.value_or("<none>") << "/" << cs.region.value_or("<none>");
  }
  auto c_entry = *kv_list_entries(c(), "list", Opt("acct"), Opt("eu"));
  EXPECT_EQ(c_entry[0].account_id, "acct");
  EXPECT_EQ(c_entry[0].region, "eu");
  EXPECT_EQ(c_entry[0].value, "3");

  // Written just before the clearing, to show that it empties the namespace's current values and
  // leaves both its history and the other namespace alone.
  ASSERT_TRUE(kv_append_history(c(), "list", "a", "", "", "", "h"));
  ASSERT_TRUE(kv_clear_entries(c(), "list"));
  EXPECT_TRUE(kv_list_entries(c(), "list", std::nullopt, std::nullopt)->empty());
  EXPECT_EQ(kv_list_entries(c(), "other", std::nullopt, std::nullopt)->size(), 1u);
  EXPECT_EQ(history_values("list", "a"), std::vector<std::string>{"h"});  // history stays
}

// The first part checks paging with real clock times; then the times are overwritten with fixed
// ones, because ranges and trims cannot be checked exactly against a running clock.
TEST_F(KvStore, HistoryReadsNewestFirstWithinLimitsAndRanges) {
  std::vector<int64_t> ids;
  // 105 entries are five above the default limit, so the page below holds the values 104 down to
  // 5.
  for (int i = 0; i < 105; ++i) ids.push_back(*kv_append_history(c(), "h", "k", "", "", "arn", std::to_string(i)));
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());  // same millisecond, different ids
  ASSERT_TRUE(kv_append_history(c(), "h", "k", "acct", "", "", "elsewhere"));

  auto page = kv_list_history(c(), "h", "k", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 100u);
  EXPECT_EQ(page->front().value, "104");
  EXPECT_EQ(page->front().id, ids.back());
  EXPECT_EQ(page->front().user_arn, "arn");
  EXPECT_TRUE(kv_list_history(c(), "h", "k", std::nullopt, std::nullopt, 0)->empty());
  // 105, not 106: for history a missing account means the entries without one. kv_list_entries
  // treats the same std::nullopt as no filter, so the two must not be mixed up.
  EXPECT_EQ(kv_list_history(c(), "h", "k", std::nullopt, std::nullopt, -1)->size(), 105u);
  EXPECT_EQ(kv_list_history(c(), "h", "k", std::string("acct"), std::nullopt, -1)->size(), 1u);

  // Fixed times, to test the range ends and the trim.
  ASSERT_TRUE(
      c().exec("UPDATE kv_history SET created_at = CAST(value AS INTEGER) * 10 "
               "WHERE namespace = 'h' AND account_id = ''"));
  // The times are now ten times the value, 0 to 1040, so 100 to 200 covers the values 10 to 20.
  auto range = kv_history_between(c(), "h", "k", std::nullopt, std::nullopt, 100, 200, std::nullopt);
  ASSERT_TRUE(range);
  ASSERT_EQ(range->size(), 11u);  // 100, 110, …, 200: both ends included
  EXPECT_EQ(range->front().created_at, 200);
  EXPECT_EQ(range->back().created_at, 100);
  // Ends given in the wrong order make an empty result, not an error.
  EXPECT_TRUE(kv_history_between(c(), "h", "k", std::nullopt, std::nullopt, 200, 100, std::nullopt)->empty());
  EXPECT_EQ(kv_history_between(c(), "h", "k", std::nullopt, std::nullopt, 0, 2000, 3)->size(), 3u);

  auto pruned = kv_prune_history(c(), "h", "k", std::nullopt, std::nullopt, 1000);
  ASSERT_TRUE(pruned);
  EXPECT_EQ(*pruned, 100);  // 0 … 990 go, 1000 stays
  EXPECT_EQ(history_values("h", "k").back(), "100");
  // Without a cutoff the whole key goes: the five left are 100 to 104, and the acct entry is not
  // among them.
  EXPECT_EQ(*kv_prune_history(c(), "h", "k", std::nullopt, std::nullopt, std::nullopt), 5);
  EXPECT_TRUE(history_values("h", "k").empty());
  EXPECT_EQ(history_values("h", "k", "acct"), std::vector<std::string>{"elsewhere"});
  EXPECT_EQ(*kv_prune_history(c(), "h", "missing", std::nullopt, std::nullopt, std::nullopt), 0);
}

TEST_F(KvStore, HistoryEntriesAreDeletedOnlyWithinTheirKey) {
  int64_t mine = *kv_append_history(c(), "d", "mine", "", "", "", "x");
  int64_t theirs = *kv_append_history(c(), "d", "theirs", "", "", "", "y");
  // The id exists, but under another key, so nothing is deleted and the answer is false rather
  // than an error. The next call has the right key and the wrong account, with the same outcome.
  EXPECT_FALSE(*kv_delete_history_entry(c(), "d", "mine", std::nullopt, std::nullopt, theirs));
  EXPECT_FALSE(*kv_delete_history_entry(c(), "d", "mine", std::string("acct"), std::nullopt, mine));
  EXPECT_EQ(history_values("d", "theirs"), std::vector<std::string>{"y"});
  EXPECT_TRUE(*kv_delete_history_entry(c(), "d", "mine", std::nullopt, std::nullopt, mine));
  EXPECT_TRUE(history_values("d", "mine").empty());
  // Ids are never reused.
  EXPECT_GT(*kv_append_history(c(), "d", "mine", "", "", "", "z"), theirs);
}

TEST_F(KvStore, RenameMovesAKeyAndTheKeysBelowItExactly) {
  // Keys holding the pattern characters of LIKE and GLOB must match only
  // themselves.
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"a", ""},    {"a", "acct"}, {"a/x", ""}, {"a/x/y", "r"}, {"ab", ""},  {"a-x", ""}, {"a%", ""},
      {"a%/z", ""}, {"ab/z", ""},  {"a_", ""},  {"a_/q", ""},   {"A/x", ""}, {"a*", ""},  {"a[b]/c", ""},
  };
  for (const auto& [key, account] : keys) {
    // One entry also has a region, so the rename is shown to cross accounts and regions. Each
    // value repeats the original key.
    bool region = key == "a/x/y";
    ASSERT_TRUE(kv_append_history(c(), "r", key, account, region ? "eu" : "", "", key));
  }
  // Neither this entry nor the next may change: this one has the same key in another namespace,
  // the next is a current value, not history.
  ASSERT_TRUE(kv_append_history(c(), "other-ns", "a", "", "", "", "a"));
  ASSERT_TRUE(kv_set_entry(c(), "r", "a", "", "", "current"));

  struct Case {
    std::string from, to;
    int64_t changed;
  };
  // The cases run in turn on the same rows. a[b] has no entry of its own, but a[b]/c below it
  // still moves to g/c. ab and a-x start with a but have no slash after it, so the rename of a
  // leaves them.
  const Case cases[] = {
      {"a%", "p", 2},                                        // a% and a%/z; never ab or a/x
      {"a_", "u", 2},                                        // a_ and a_/q; never ab/z
      {"a*", "s", 1},      {"a[b]", "g", 1}, {"a", "b", 4},  // a (two accounts), a/x, a/x/y
      {"missing", "m", 0},
  };
  for (const auto& cs : cases) {
    auto changed = kv_rename_history_prefix(c(), "r", cs.from, cs.to);
    ASSERT_TRUE(changed) << changed.message();
    EXPECT_EQ(*changed, cs.changed) << cs.from;
  }
  auto rows = c().prepare("SELECT key FROM kv_history WHERE namespace = 'r' ORDER BY key");
  ASSERT_TRUE(rows);
  std::vector<std::string> now;
  while (*rows->step()) now.push_back(rows->text(0));
  // Ten of the 14 rows have moved, 2 + 2 + 1 + 1 + 4. A/x, a-x, ab and ab/z kept their keys; that
  // A/x stayed shows that the match minds the case.
  EXPECT_EQ(now, (std::vector<std::string>{"A/x", "a-x", "ab", "ab/z", "b", "b", "b/x", "b/x/y", "g/c", "p", "p/z", "s",
                                           "u", "u/q"}));
  EXPECT_EQ(history_values("other-ns", "a"), std::vector<std::string>{"a"});
  EXPECT_EQ(*kv_get_entry(c(), "r", "a", "", ""), "current");  // current values keep their keys
}

// Takes away one table at a time, so each message shows which operation failed and at which step,
// followed by SQLite's text.
TEST_F(KvStore, DatabaseFailuresNameTheStep) {
  ASSERT_TRUE(c().exec("DROP TABLE kv_history"));
  auto appended = kv_append_history(c(), "n", "k", "", "", "", "v");
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.message(), "Failed to append history entry: no such table: kv_history");
  auto listed = kv_list_history(c(), "n", "k", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(listed.message(), "Failed to prepare history query: no such table: kv_history");
  auto ranged = kv_history_between(c(), "n", "k", std::nullopt, std::nullopt, 0, 1, std::nullopt);
  EXPECT_EQ(ranged.message(), "Failed to prepare history range query: no such table: kv_history");
  EXPECT_EQ(kv_rename_history_prefix(c(), "n", "a", "b").message(),
            "Failed to rename history: no such table: kv_history");
  ASSERT_TRUE(c().exec("DROP TABLE kv_store"));
  EXPECT_EQ(kv_get_entry(c(), "n", "k", "", "").message(), "Failed to get kv entry: no such table: kv_store");
  EXPECT_EQ(kv_list_entries(c(), "n", std::nullopt, std::nullopt).message(),
            "Failed to prepare kv list query: no such table: kv_store");
}

}  // namespace
}  // namespace fw::appdb
