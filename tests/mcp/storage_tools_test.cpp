// The object storage tools against s3rver: the explorer's "default"
// connection only, buckets, a connection limited to named buckets, and one
// folder level with its page token.
#include <gtest/gtest.h>

#include "fake_window.hpp"
#include "mcp/tools/catalog.hpp"
#include "s3/s3_service.hpp"
#include "s3/s3_state.hpp"
#include "s3/s3_test_support.hpp"

namespace fw::mcp {
namespace {

using nlohmann::json;

// Calls the storage tools directly through the catalog's router, without HTTP. The app's state and
// this struct share one connection map, so a connection added in the middle of a test is seen by
// the server that already exists.
struct Storage {
  fake::WindowedApp w;
  std::shared_ptr<s3::S3ConnectionMap> map = std::make_shared<s3::S3ConnectionMap>();
  std::shared_ptr<McpServer> server;
  ToolRouter tools = *build_tool_catalog();

  Storage() {
    w.app.state().manage(map);
    server = make_mcp_server(&w.app, McpConfig{});
  }
  // Using an id again replaces its connection, which the test relies on to swap "default" for a
  // limited one. An empty bucket list means no limit to named buckets.
  void connect(const std::string& id, const s3::test::S3rver& s3rver, std::vector<std::string> buckets = {}) {
    std::lock_guard lock(map->mutex);
    map->items[id] =
        std::make_shared<s3::S3Service>("us-east-1", std::move(buckets), s3rver.endpoint(), s3rver.client());
  }
  // Returns success and the text, which is the tool's answer or its error message. std::get throws
  // if the route yields anything but a finished outcome, so this suits only tools that answer at
  // once.
  std::pair<bool, std::string> call(const std::string& tool, const json& args = json::object()) {
    RequestContext context;
    // The arguments go through text because the route takes ordered_json, while the tests build
    // them as plain json.
    auto outcome = tools.find(tool)->route(*server, nlohmann::ordered_json::parse(args.dump()), context);
    auto& result = std::get<ToolOutcome>(outcome);
    return result.ok() ? std::pair{true, *result} : std::pair{false, result.message()};
  }
};

TEST(StorageTools, ConnectionBucketsAndObjects) {
  s3::test::S3rver s3rver;
  s3rver.create_bucket("photos");
  s3rver.create_bucket("logs");
  s3rver.put("photos", "2026/a.jpg", "aaa");
  s3rver.put("photos", "2026/.keep");
  s3rver.put("photos", "top.txt", "t");
  s3rver.put("photos", "z1.txt");
  s3rver.put("photos", "z2.txt");

  Storage s;
  const std::string none = "No S3-compatible Explorer connection is open in Fennowick.";
  EXPECT_EQ(json::parse(s.call("storage_connections").second)["object_storage"], false);
  EXPECT_EQ(s.call("storage_list_buckets").second, none);
  EXPECT_EQ(s.call("storage_list_objects", {{"bucket", "photos"}}).second, none);
  // A connection under another id must not count: the tools look only at "default".
  s.connect("other", s3rver);
  EXPECT_EQ(json::parse(s.call("storage_connections").second)["object_storage"], false);

  s.connect("default", s3rver);
  EXPECT_EQ(s.call("storage_connections").second,
            "{\n  \"note\": \"Connect in the app's S3-compatible Explorer to use it; credentials are never shared.\",\n"
            "  \"object_storage\": true\n}");
  // Naming a service must not change the result here; the buckets still come from the "default"
  // connection. The names go into a set because their order does not matter.
  json buckets = json::parse(s.call("storage_list_buckets", {{"service", "r2"}}).second);
  std::set<std::string> names;
  for (const auto& b : buckets) names.insert(b["name"]);
  EXPECT_EQ(names, (std::set<std::string>{"logs", "photos"}));

  json top = json::parse(s.call("storage_list_objects", {{"bucket", "photos"}}).second);
  ASSERT_GE(top["objects"].size(), 2u);
  // Both keys under "2026/" fold into one folder entry, which comes before the files and has null
  // for size, date and storage class.
  EXPECT_EQ(top["objects"][0], json({{"is_folder", true},
                                     {"key", "2026/"},
                                     {"last_modified", nullptr},
                                     {"size", nullptr},
                                     {"storage_class", nullptr}}));
  EXPECT_EQ(top["next_token"], nullptr);
  json inside = json::parse(s.call("storage_list_objects", {{"bucket", "photos"}, {"prefix", "2026/"}}).second);
  ASSERT_EQ(inside["objects"].size(), 1u);  // the .keep marker is left out
  EXPECT_EQ(inside["objects"][0]["key"], "2026/a.jpg");
  EXPECT_EQ(inside["objects"][0]["size"], 3);

  // Even a max_keys of 0 must give a page with a token, since the top level holds four entries:
  // 2026/, top.txt, z1.txt and z2.txt. The next call passes the token on and must get different
  // objects.
  json first = json::parse(s.call("storage_list_objects", {{"bucket", "photos"}, {"max_keys", 0}}).second);
  ASSERT_TRUE(first["next_token"].is_string());
  json second = json::parse(s.call("storage_list_objects",
                                   {{"bucket", "photos"}, {"max_keys", 1}, {"continuation_token", first["next_token"]}})
                                .second);
  EXPECT_NE(second["objects"], first["objects"]);
  EXPECT_TRUE(s.call("storage_list_objects", {{"bucket", "missing"}}).second.starts_with("Failed to list objects: "));

  // Neither b2 nor b1 exists on the server, so the listing can only come from the names given to
  // the connection. They keep the given order, b2 first, and their date and region are null.
  s.connect("default", s3rver, {"b2", "b1"});
  EXPECT_EQ(s.call("storage_list_buckets").second,
            "[\n  {\n    \"name\": \"b2\",\n    \"creation_date\": null,\n    \"region\": null\n  },\n"
            "  {\n    \"name\": \"b1\",\n    \"creation_date\": null,\n    \"region\": null\n  }\n]");
}

}  // namespace
}  // namespace fw::mcp
