/*
 * Finds a tool's group from its name: exact names in the table win, then the prefixes `api_` and
 * `secret_`, and the rest is `workspace`.
 */
#include "mcp/config.hpp"

namespace fw::mcp {

namespace {

struct GroupMembers {
  std::string_view group;
  std::initializer_list<std::string_view> tools;
};

const GroupMembers kNamedGroups[] = {
    {"data",
     {"hash_file", "list_files", "query_files", "convert_file", "inspect_json", "describe_file",
      "list_shared_folders"}},
    {"system",
     {"tcp_check", "dns_lookup", "system_info", "http_headers", "listening_ports", "tls_certificate", "network_traffic",
      "disk_usage_scan", "disk_usage_summary", "network_connections"}},
    {"helpers",
     {"cidr_info", "decode_jwt", "decode_keystore", "generate_password", "decode_certificate", "generate_passphrase"}},
    {"storage", {"storage_connections", "storage_list_buckets", "storage_list_objects"}},
};

}  // namespace

// A prefix does not lead to a named group: a new `storage_` tool that is not added to the table
// lands in `workspace`. The table is searched in full before any prefix is tried.
std::string_view tool_group(std::string_view tool_name) {
  for (const auto& named : kNamedGroups) {
    for (auto tool : named.tools)
      if (tool == tool_name) return named.group;
  }
  if (tool_name.size() < 4) return "workspace";
  if (tool_name.starts_with("api_")) return "api";
  if (tool_name.size() >= 7 && tool_name.starts_with("secret_")) return "secrets";
  return "workspace";
}

}  // namespace fw::mcp
