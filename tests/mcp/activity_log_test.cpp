// The activity log in memory and in the application database (across a
// restart, trimmed), its redaction, the window's tool catalogue and the
// notes folders offered to the notes tools.
#include "mcp/activity_log.hpp"

#include <gtest/gtest.h>

#include "appdb/kv_store_service.hpp"
#include "base/secret_names.hpp"
#include "fake_window.hpp"
#include "mcp/notes_folders.hpp"
#include "mcp/redact.hpp"

namespace fw::mcp {
namespace {

using fake::WindowedApp;
using nlohmann::json;
using nlohmann::ordered_json;

McpLogEntry entry(std::string tool, std::string summary = "s") {
  McpLogEntry e;
  e.at_ms = 1700000000000;
  e.tool = std::move(tool);
  e.summary = std::move(summary);
  e.ok = true;
  e.detail = "3 characters returned";
  return e;
}

TEST(McpRedaction, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"ls -la /tmp", "ls -la /tmp"},
      {"mysql --password hunter2 -u root", "mysql --password [hidden] -u root"},
      {"mysql --password\nhunter2", "mysql --password\nhunter2"},
      {"app --password=hunter2 --password= x", "app --password=[hidden] --password= x"},
      {"API_TOKEN=abc DEBUG=1", "API_TOKEN=[hidden] DEBUG=1"},
      {"TOKEN=\"{{secret:/gh#token}}\"", "TOKEN=\"{{secret:/gh#token}}\""},
      {"Authorization: Bearer abc.def", "Authorization: Bearer [hidden]"},
      {"X-Api-Key: k123", "X-Api-Key: [hidden]"},
      {"GET https://user:pw@host.example/a?token=t1&page=2",
       "GET https://[hidden]@host.example/a?token=[hidden]&page=2"},
      {"https://{{user}}:{{pw}}@host/x", "https://{{user}}:{{pw}}@host/x"},
      {"https://host/a@b", "https://host/a@b"},
      // A password holding "?" or "/" ends where the URL reader ends it, and
      // text the reader refuses hides everything up to its last '@'.
      {"proxy http://alice:s3cr?et@proxy.invalid:8080/x failed", "proxy http://[hidden]@proxy.invalid:8080/x failed"},
      {"http://alice:s3cr/et@proxy.invalid:8080/x", "http://[hidden]@proxy.invalid:8080/x"},
      {"url=\"socks5://bob:pw@127.0.0.1:1080\"", "url=\"socks5://[hidden]@127.0.0.1:1080\""},
      {"{\"password\": \"x\", \"name\": \"n\"}", "{\"password\": \"[hidden]\", \"name\": \"n\"}"},
      {"\"apiKey\": \"abc\"}", "\"apiKey\": \"[hidden]\""},
      {"--secret {{secret:/a}} next", "--secret {{secret:/a}} next"},
      {"plain hunter2", "plain hunter2"},
      {"a\t--pwd\u00a0x y", "a\t--pwd\u00a0[hidden] y"},
      // The names the HTTP layer keeps out of messages are hidden here too.
      {"SESSION_ID=s3ss AWS_ACCESS_KEY=AKIA1 sig=abc", "SESSION_ID=[hidden] AWS_ACCESS_KEY=[hidden] sig=[hidden]"},
      {"curl --cookie c1 --auth-user u", "curl --cookie [hidden] --auth-user [hidden]"},
      {"GET https://h/o?X-Amz-Signature=5ea1&page=2", "GET https://h/o?X-Amz-Signature=[hidden]&page=2"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_for_log(c.in), c.out) << c.in;

  std::string long_text(10000, 'a');
  EXPECT_EQ(redact_for_log(long_text), std::string(6000, 'a'));
  std::string wide;
  for (int i = 0; i < 7000; ++i) wide += "\u00e9";
  EXPECT_EQ(redact_for_log(wide).size(), 12000u);  // 6,000 characters, none broken
  EXPECT_TRUE(looks_like_secret_name("--PASSWORD"));
  EXPECT_TRUE(looks_like_secret_name("db_credentials"));
  EXPECT_FALSE(looks_like_secret_name("user"));
}

TEST(McpActivityLog, EveryCopyGetsRedactedTexts) {
  WindowedApp w;
  McpLogEntry e = entry("api_send", "POST https://h/x?api_key=k1");
  e.detail = "Refused: --password hunter2 was wrong";
  e.full = "Authorization: Bearer t0ken";
  log_activity(w.app, e);
  auto logged = fw::test::invoke(w.app, "mcp_log").value.at(0);
  EXPECT_EQ(logged["summary"], "POST https://h/x?api_key=[hidden]");
  EXPECT_EQ(logged["detail"], "Refused: --password [hidden] was wrong");
  EXPECT_EQ(logged["full"], "Authorization: Bearer [hidden]");
  EXPECT_EQ(w.window->events("mcp-log").at(0).payload, logged);
}

TEST(McpActivityLog, MemoryLogKeepsTheNewestThousand) {
  WindowedApp w;
  for (int i = 1; i <= 1001; ++i) log_activity(w.app, entry("t" + std::to_string(i)));
  auto log = fw::test::invoke(w.app, "mcp_log").value;
  ASSERT_EQ(log.size(), 1000u);
  EXPECT_EQ(log.front()["tool"], "t2");
  EXPECT_EQ(log.back()["tool"], "t1001");
  EXPECT_EQ(w.window->events("mcp-log").size(), 1001u);
  EXPECT_EQ(w.window->events("mcp-log").back().payload, log.back());
  EXPECT_TRUE(fw::test::invoke(w.app, "mcp_clear_log").ok);
  EXPECT_EQ(fw::test::invoke(w.app, "mcp_log").value, ordered_json::array());
}

TEST(McpActivityLog, StoredLogSurvivesARestartAndIsTrimmed) {
  auto folder = fw::test::fresh_dir("activity-log");
  auto database = folder / "fennowick.db";
  {
    WindowedApp first(database);
    McpLogEntry e = entry("convert_file", "Write a.csv");
    e.approval = true;
    e.full = "Write a.csv\nFrom: b.parquet";
    e.secrets = {"/s3/dev"};
    log_activity(first.app, e);
  }
  {
    WindowedApp second(database);
    auto log = fw::test::invoke(second.app, "mcp_log").value;
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].dump(), R"({"atMs":1700000000000,"tool":"convert_file","summary":"Write a.csv","ok":true,)"
                             R"("detail":"3 characters returned","elapsedMs":0,"approval":true,)"
                             R"("full":"Write a.csv\nFrom: b.parquet","secrets":["/s3/dev"]})");
    // Older rows without the optional keys read; rows that are no entry are left out.
    auto db = second.app.state().shared<appdb::AppDatabase>();
    auto lock = db->lock();
    ASSERT_TRUE(lock.ok());
    auto& connection = lock->connection();
    ASSERT_TRUE(
        appdb::kv_append_history(connection, kActivityNamespace, kActivityKey, "", "", "",
                                 R"({"atMs":1,"tool":"old","summary":"","ok":false,"detail":"d","elapsedMs":2})")
            .ok());
    ASSERT_TRUE(appdb::kv_append_history(connection, kActivityNamespace, kActivityKey, "", "", "", "not json").ok());
    ASSERT_TRUE(
        appdb::kv_append_history(connection, kActivityNamespace, kActivityKey, "", "", "", R"({"tool":"x"})").ok());
  }
  {
    WindowedApp third(database);
    auto log = fw::test::invoke(third.app, "mcp_log").value;
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1]["tool"], "old");
    EXPECT_EQ(log[1]["approval"], false);
    EXPECT_EQ(log[1]["full"], "");
    EXPECT_EQ(log[1]["secrets"], ordered_json::array());
  }
  // Trimming: 1,200 rows with distinct times; the append that gets a row id
  // divisible by 50 leaves the newest 1,000.
  {
    WindowedApp w(database);
    {
      auto lock = w.app.state().shared<appdb::AppDatabase>()->lock();
      auto& connection = lock->connection();
      ASSERT_TRUE(connection.exec("DELETE FROM kv_history").ok());
      auto insert = connection.prepare(
          "INSERT INTO kv_history (namespace, key, value, created_at) VALUES ('mcp-server', 'activity', ?1, ?2)");
      ASSERT_TRUE(insert.ok());
      for (int i = 0; i < 1200; ++i) {
        json row = log_entry_json(entry("r" + std::to_string(i)));
        ASSERT_TRUE(insert->bind(1, row.dump()).ok());
        ASSERT_TRUE(insert->bind(2, int64_t{1000 + i}).ok());
        ASSERT_TRUE(insert->step().ok());
        ASSERT_TRUE(insert->reset().ok());
      }
    }
    int appended = 0;
    for (;;) {  // append until a row id is a multiple of 50
      log_activity(w.app, entry("new" + std::to_string(appended++)));
      auto lock = w.app.state().shared<appdb::AppDatabase>()->lock();
      auto rows = appdb::kv_list_history(lock->connection(), kActivityNamespace, kActivityKey, std::nullopt,
                                         std::nullopt, 5000);
      ASSERT_TRUE(rows.ok());
      if (rows->size() < 1200) {
        EXPECT_EQ(rows->size(), 1000u);
        EXPECT_TRUE(json::parse(rows->front().value)["tool"].get<std::string>().starts_with("new"));
        break;
      }
      ASSERT_LT(appended, 60);
    }
    EXPECT_EQ(fw::test::invoke(w.app, "mcp_log").value.size(), 1000u);
    EXPECT_TRUE(fw::test::invoke(w.app, "mcp_clear_log").ok);
    EXPECT_EQ(fw::test::invoke(w.app, "mcp_log").value, ordered_json::array());
  }
}

TEST(McpToolCatalog, ListsEveryToolWithItsParameters) {
  WindowedApp w;
  auto catalog = fw::test::invoke(w.app, "mcp_tool_catalog").value;
  ASSERT_GE(catalog.size(), 2u);
  ordered_json cidr;
  for (const auto& tool : catalog)
    if (tool["name"] == "cidr_info") cidr = tool;
  EXPECT_EQ(cidr.dump(),
            R"({"name":"cidr_info","group":"helpers","description":"Network, netmask, broadcast, host )"
            R"(range and address count for an IPv4 or IPv6 CIDR.","readOnly":true,"destructive":false,)"
            R"("openWorld":false,"asksInApp":null,"params":[{"name":"cidr","type":"string",)"
            R"("required":true,"description":"An IPv4 or IPv6 network in CIDR form, e.g. 10.0.0.0/16."}]})");
  // By group (data first), then by name.
  const std::vector<std::string_view> order = {"data", "system", "helpers", "storage", "workspace", "api", "secrets"};
  auto position = [&](const ordered_json& t) {
    return std::find(order.begin(), order.end(), t["group"].get<std::string>()) - order.begin();
  };
  for (size_t i = 1; i < catalog.size(); ++i) {
    auto a = position(catalog[i - 1]), b = position(catalog[i]);
    EXPECT_TRUE(a < b || (a == b && catalog[i - 1]["name"] < catalog[i]["name"])) << catalog[i]["name"];
  }
}

TEST(McpNotesFolders, ResolvesNamesPathsAndTheLibrary) {
  WindowedApp w;
  const Result<std::filesystem::path> root = std::filesystem::path("/home/u/Notes");
  const Result<std::filesystem::path> no_root = fail("The Da Zadoz library folder is not set.");
  EXPECT_TRUE(fw::test::invoke(w.app, "mcp_set_notes_folders",
                               R"({"folders":[{"name":"Lib","path":"/elsewhere","library":true},)"
                               R"(["Work","/w"],{"name":"work","path":"/w2","extra":1},["Ünï","/u"]]})")
                  .ok);
  for (std::optional<std::string> arg :
       {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{" library "},
        std::optional<std::string>{"LIBRARY"}, std::optional<std::string>{"lib"}}) {
    auto found = resolve_notes_folder(root, arg);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found->path, "/home/u/Notes");
    EXPECT_EQ(found->kind, NotesSectionKind::Notes);
    EXPECT_EQ(resolve_notes_folder(no_root, arg).message(), "The Da Zadoz library folder is not set.");
  }
  EXPECT_EQ(resolve_notes_folder(root, "WORK")->path, "/w");  // the first of two that differ in case
  EXPECT_EQ(resolve_notes_folder(root, "WORK")->kind, NotesSectionKind::Folder);
  EXPECT_EQ(resolve_notes_folder(root, "/w2")->path, "/w2");
  EXPECT_EQ(resolve_notes_folder(root, "/w2/").message(),
            "No Da Zadoz folder is called \"/w2/\". notes_folders lists them.");
  EXPECT_FALSE(resolve_notes_folder(root, "üNï").ok());
  EXPECT_EQ(resolve_notes_folder(root, "a\"b\\c\td").message(),
            "No Da Zadoz folder is called \"a\\\"b\\\\c\\td\". notes_folders lists them.");

  // A bad list changes nothing.
  auto bad = fw::test::invoke(w.app, "mcp_set_notes_folders", R"({"folders":[["a","/a",false,1]]})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value,
            "invalid args `folders` for command `mcp_set_notes_folders`: invalid length 4, expected "
            "fewer elements in array");
  EXPECT_FALSE(fw::test::invoke(w.app, "mcp_set_notes_folders", R"({"folders":{}})").ok);
  EXPECT_EQ(resolve_notes_folder(root, "Work")->path, "/w");
  EXPECT_TRUE(fw::test::invoke(w.app, "mcp_set_notes_folders", R"({"folders":[]})").ok);
  EXPECT_FALSE(resolve_notes_folder(root, "Work").ok());
  EXPECT_TRUE(resolve_notes_folder(root, "library").ok());
}

}  // namespace
}  // namespace fw::mcp
