/*
 * Gives each test its own database file, an application managing it and a sink that collects
 * emitted events. Tests seed and read raw text under the calendar namespace, while loading goes
 * through the code under test, so the two can be compared. The raw helpers take the store's lock
 * for one call, so a test must release its own lock before using them.
 */
#pragma once
// A My Calendar store in a real database file, an application that holds it
// and records the global events it emits.
#include <gtest/gtest.h>

#include <mutex>

#include "app/app.hpp"
#include "appdb/kv_store_service.hpp"
#include "appdb/mcp_calendar.hpp"
#include "appdb_test_util.hpp"
#include "support/test_support.hpp"

namespace fw::appdb::testing {

class RecordingSink : public EventSink {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), payload);
  }
  std::mutex mutex;
  // Guarded by mutex. Payloads are kept as plain json, so comparisons ignore key order.
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

class CalendarStore : public ::testing::Test {
 protected:
  void SetUp() override {
    db = open_or_fail(test::fresh_dir("calendar") / "fennowick.db");
    // Ends the setup before a null store is handed to the application.
    ASSERT_TRUE(db);
    app.state().manage(db);
    app.add_event_sink(sink);
  }

  void put(std::string_view key, const std::string& value) {
    auto lock = db->lock();
    ASSERT_TRUE(kv_set_entry(lock->connection(), kCalendarNamespace, key, "", "", value));
  }
  std::optional<std::string> get(std::string_view key) {
    auto lock = db->lock();
    return kv_get_entry(lock->connection(), kCalendarNamespace, key, "", "").value();
  }
  std::vector<KvHistoryEntry> history() {
    auto lock = db->lock();
    return kv_list_history(lock->connection(), kCalendarNamespace, "events-history", std::nullopt, std::nullopt, -1)
        .value();
  }
  CalendarData load() {
    auto data = calendar_read_task(*db);
    EXPECT_TRUE(data) << data.message();
    // A failed read is reported but not fatal; the test goes on with empty data.
    return data ? *data : CalendarData{};
  }

  App app;
  std::shared_ptr<AppDatabase> db;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

// An event object as the page writes it.
inline std::string event_json(const std::string& id, const std::string& title, const std::string& start,
                              const std::string& end, const std::string& extra = "") {
  // Nothing is escaped, and extra is raw JSON members without a leading comma.
  return R"({"id":")" + id + R"(","title":")" + title + R"(","startDate":")" + start + R"(","endDate":")" + end +
         R"(","color":"blue")" + (extra.empty() ? "" : "," + extra) + "}";
}

}  // namespace fw::appdb::testing
