/*
 * Answers object storage questions from the S3 connection the app has open. Each call looks the
 * connection up again through the server's app state, so opening or closing it in the app shows in
 * the next call. The two listing functions build JSON or fail with a message, and one shared
 * helper turns either into the tool's outcome. Registration builds each argument schema before
 * adding the tool that needs it.
 */
#include "mcp/tools/storage_tools.hpp"

#include <algorithm>

#include "mcp/params/data_args.hpp"
#include "mcp/tools/call.hpp"
#include "mcp/tools/catalog.hpp"
#include "mcp/tools/result_text.hpp"
#include "s3/s3_records.hpp"
#include "s3/s3_service.hpp"
#include "s3/s3_state.hpp"

namespace fw::mcp {

using nlohmann::ordered_json;

namespace {

constexpr std::string_view kNoConnection = "No S3-compatible Explorer connection is open in Fennowick.";

// The explorer's connection "default", as it is at this moment.
std::shared_ptr<s3::S3Service> s3_connection_for_mcp(const McpServer& server) {
  // No app, no connection map and no "default" entry all end as null. The listings turn that into
  // the kNoConnection failure, while storage_connections reports it as false.
  if (!server.app) return nullptr;
  auto* map = server.app->state().try_get<s3::S3ConnectionMap>();
  return map ? map->find("default") : nullptr;
}

ToolOutcome rendered(const Result<ordered_json>& value) {
  if (!value) return fail(value.message());
  return result_json(*value);
}

Result<ordered_json> list_buckets(const McpServer& server) {
  auto service = s3_connection_for_mcp(server);
  if (!service) return fail(std::string(kNoConnection));
  ordered_json out = ordered_json::array();
  // When the service already holds bucket names, they are answered without a list_buckets call,
  // which is made only when there are none. Names are all that is known in this case, so date and
  // region are null.
  if (!service->buckets().empty()) {
    for (const auto& name : service->buckets()) {
      ordered_json entry;
      entry["name"] = name;
      entry["creation_date"] = nullptr;
      entry["region"] = nullptr;
      out.push_back(std::move(entry));
    }
    return out;
  }
  FW_TRY(std::vector<s3::S3BucketEntry> buckets, service->list_buckets());
  for (const auto& bucket : buckets) out.push_back(s3::to_json(bucket));
  return out;
}

Result<ordered_json> list_objects(const McpServer& server, const ListObjectsArgs& args) {
  // Absent gives 200, 0 becomes 1 and 5000 becomes 1000.
  const int32_t page = std::clamp<int32_t>(args.max_keys.value_or(200), 1, 1000);
  // An empty prefix is passed on as no prefix at all.
  std::optional<std::string> prefix;
  if (!args.prefix.empty()) prefix = args.prefix;
  auto service = s3_connection_for_mcp(server);
  if (!service) return fail(std::string(kNoConnection));
  FW_TRY(s3::S3ListObjectsResult listed, service->list_objects(args.bucket, prefix, args.continuation_token, page));
  ordered_json objects = ordered_json::array();
  for (const auto& entry : listed.objects) {
    // ordered_json keeps the order of insertion, so the members are written here in ascending key
    // order by hand; a new one belongs at its alphabetical place.
    ordered_json item;
    item["is_folder"] = entry.is_folder;
    item["key"] = entry.key;
    item["last_modified"] = entry.last_modified ? ordered_json(*entry.last_modified) : ordered_json(nullptr);
    item["size"] = entry.size ? ordered_json(*entry.size) : ordered_json(nullptr);
    item["storage_class"] = entry.storage_class ? ordered_json(*entry.storage_class) : ordered_json(nullptr);
    objects.push_back(std::move(item));
  }
  ordered_json out;
  // Null marks the last page. Otherwise the client passes this value back as continuation_token to
  // get the next one.
  out["next_token"] =
      listed.next_continuation_token ? ordered_json(*listed.next_continuation_token) : ordered_json(nullptr);
  out["objects"] = std::move(objects);
  return out;
}

}  // namespace

Status add_storage_tools(ToolRouter& catalog) {
  // The last hint, open_world, is true because these tools reach a service outside this machine.
  const ToolHints remote{true, std::nullopt, std::nullopt, true};
  catalog.add(make_tool_without_args(
      "storage_connections",
      "Whether an S3-compatible Explorer connection (AWS S3, Cloudflare R2 or another S3-compatible service) is open "
      "in Fennowick right now.",
      remote, [] { return std::string(); },
      [](McpServer& server) -> ToolOutcome {
        ordered_json out;
        out["note"] = "Connect in the app's S3-compatible Explorer to use it; credentials are never shared.";
        out["object_storage"] = s3_connection_for_mcp(server) != nullptr;
        return result_json(out);
      }));

  FW_TRY(ordered_json service_schema, input_schema_for<ServiceArg>());
  catalog.add(make_tool<ServiceArg>(
      "storage_list_buckets", "List buckets on the S3-compatible Explorer connection open in Fennowick.", remote,
      std::move(service_schema), [](const ServiceArg& a) { return a.service; },
      [](McpServer& server, const ServiceArg&) { return rendered(list_buckets(server)); }));

  FW_TRY(ordered_json objects_schema, input_schema_for<ListObjectsArgs>());
  // The summary joins bucket and prefix: "logs" and "2024/" read "logs/2024/", and an empty prefix
  // leaves "logs/".
  catalog.add(make_tool<ListObjectsArgs>(
      "storage_list_objects",
      "List objects and folders under a prefix in a bucket on the S3-compatible Explorer connection open in "
      "Fennowick. Read-only.",
      remote, std::move(objects_schema), [](const ListObjectsArgs& a) { return a.bucket + "/" + a.prefix; },
      [](McpServer& server, const ListObjectsArgs& a) { return rendered(list_objects(server, a)); }));
  return {};
}

}  // namespace fw::mcp
