#pragma once
// The MCP activity log: what AI clients and terminal programs did. Each entry
// goes to three places kept in step: a bounded list in McpState, the value
// history of the application database (namespace "mcp-server", key
// "activity") and the window (event `mcp-log`).
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>

#include "app/app.hpp"
#include "mcp/log_entry.hpp"
#include "mcp/params/record.hpp"

namespace fw::mcp {

inline auto McpLogEntry::fields() {
  using namespace params;
  return std::tuple{
      required<value::U64>("atMs", &McpLogEntry::at_ms),
      required<Str>("tool", &McpLogEntry::tool),
      required<Str>("summary", &McpLogEntry::summary),
      required<Bool>("ok", &McpLogEntry::ok),
      required<Str>("detail", &McpLogEntry::detail),
      required<value::U64>("elapsedMs", &McpLogEntry::elapsed_ms),
      defaulted<Bool>("approval", &McpLogEntry::approval, false),
      defaulted<Str>("full", &McpLogEntry::full, ""),
      defaulted<value::List<Str>>("secrets", &McpLogEntry::secrets, {}),
  };
}

inline McpLogEntry read_json(const json::Json& v, json::Tag<McpLogEntry>) {
  return params::read_parameter_record<McpLogEntry>(v);
}

// The entry's one JSON form (stored rows, the event, `mcp_log`), keys in
// declaration order.
nlohmann::ordered_json log_entry_json(const McpLogEntry& entry);

inline constexpr std::string_view kActivityNamespace = "mcp-server";
inline constexpr std::string_view kActivityKey = "activity";

// Adds the entry to the memory log, the stored log and the window, its
// summary, detail and full text passed through redact_for_log; never fails
// towards the caller: a part that cannot take the entry is skipped.
// Thread-safe.
void log_activity(App& app, const McpLogEntry& entry);

// The log as `mcp_log` answers it, oldest first, at most 1,000 entries:
// from the application database when it is open (rows that do not read as
// entries are left out), else from memory.
Result<nlohmann::ordered_json> read_activity_log(App& app);
// Empties the memory log, then the stored one.
Status clear_activity_log(App& app);

// Milliseconds since the Unix epoch by the wall clock; 0 before the epoch.
uint64_t now_unix_ms();

}  // namespace fw::mcp
