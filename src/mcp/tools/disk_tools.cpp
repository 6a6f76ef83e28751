/*
 * Puts two disk usage tools into the catalogue, one that starts or joins a scan and waits for it,
 * and one that summarizes a scan already made. Both find their shared state through the server's
 * app and take their numbers from summarize_scan. The scan tool blocks the calling thread: it
 * starts the scan, then polls its report until the scan finishes, fails or the wait runs out,
 * sending progress notifications in between. Running out of time is a normal answer, which the
 * client follows with another call.
 */
#include "mcp/tools/disk_tools.hpp"

#include <algorithm>
#include <thread>

#include "disk_usage/mcp_scan.hpp"
#include "mcp/params/system_args.hpp"
#include "mcp/tools/call.hpp"
#include "mcp/tools/catalog.hpp"
#include "mcp/tools/result_text.hpp"

namespace fw::mcp {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Plain data without a lock, read on each round of a waiting scan call, so change it only while no
// such call is running.
DiskScanPacing g_pacing;

constexpr std::string_view kNotHere = "Disk Usage is not available here.";

// Uses server.app without a null check. Both callers run agent_scans first and return when it
// gives null, which covers a server without an app; keep that order.
std::shared_ptr<disk_usage::DiskUsageState> disk_state(const McpServer& server) {
  return server.app->state().shared<disk_usage::DiskUsageState>();
}

std::shared_ptr<disk_usage::McpScanState> agent_scans(const McpServer& server) {
  return server.app ? server.app->state().shared<disk_usage::McpScanState>() : nullptr;
}

// `call_start` is taken when the request arrives and sets the rhythm of the notifications, while
// the deadline is counted from the moment the scan has been started or joined.
ToolOutcome disk_usage_scan(McpServer& server, const DiskScanArgs& args, RequestContext& request,
                            Clock::time_point call_start) {
  auto scans = agent_scans(server);
  if (!scans) return fail(std::string(kNotHere));
  // Must come before the loop, which treats a missing report as a scan that did not start.
  // `started_now` is passed on only in the unfinished answer.
  FW_TRY(bool started_now, disk_usage::start_mcp_scan(scans, disk_state(server), args.path, args.full));
  // No value gives 50 seconds; 0 becomes 1 and 1000 becomes 600.
  const uint64_t wait = std::clamp<uint64_t>(args.wait_seconds.value_or(50), 1, 600);
  const auto deadline = Clock::now() + std::chrono::seconds(wait);
  auto next_progress = call_start + g_pacing.progress_every;
  uint32_t progress = 0;
  while (true) {
    // Fetched anew each round. Failed and Finished are tested before the deadline, so a scan that
    // ends just as the time runs out still gives its result.
    auto report = disk_usage::mcp_scan_report(*scans);
    if (!report) return fail("The scan did not start.");
    if (report->outcome == disk_usage::McpScanReport::Outcome::Failed)
      return fail("The scan failed: " + report->failure);
    if (report->outcome == disk_usage::McpScanReport::Outcome::Finished) {
      // No folder and 25 items, the same defaults disk_usage_summary uses, so both tools give the
      // same view of the path.
      FW_TRY(json summary, disk_usage::summarize_scan(scans, disk_state(server), args.path, std::nullopt, 25));
      return result_json(json{{"finished", true}, {"summary", std::move(summary)}});
    }
    const auto now = Clock::now();
    // Tested once per round, so the call can overrun its wait by about one poll interval. Nothing
    // here stops the scan when the wait ends.
    if (now >= deadline) {
      json out;
      out["finished"] = false;
      out["note"] =
          "Still scanning. Call disk_usage_scan again with the same path to keep waiting (it won't restart), or "
          "disk_usage_summary once it is done.";
      out["started_now"] = started_now;
      out["status"] = report->report;
      return result_json(out);
    }
    // Needs both a token from the client and a way to send. The next time is counted from now, not
    // from the missed due time, so a slow round causes no burst: due at 5.0 s but seen at 5.3 s,
    // the next is due at 10.3 s.
    if (request.progress_token && request.notify && now >= next_progress) {
      next_progress = now + g_pacing.progress_every;
      ++progress;
      const json& seen = report->report["seen_so_far"];
      // Early in a scan the counts may be absent; they then read as 0 instead of throwing.
      const auto count = [&](const char* key) -> uint64_t {
        return seen.is_object() && seen.contains(key) ? seen[key].get<uint64_t>() : 0;
      };
      const json& folder = report->report["folder"];
      nlohmann::ordered_json notification;
      notification["jsonrpc"] = "2.0";
      notification["method"] = "notifications/progress";
      nlohmann::ordered_json params;
      params["progressToken"] = *request.progress_token;
      // Counts notifications (1, 2, 3), not folders or percent: MCP asks for a value that rises
      // with each notification of a token.
      params["progress"] = progress;
      params["message"] = "Scanning " + (folder.is_string() ? folder.get<std::string>() : std::string()) + ": " +
                          std::to_string(count("folders")) + " folders, " + std::to_string(count("files")) +
                          " files so far";
      notification["params"] = std::move(params);
      request.notify(notification);
    }
    std::this_thread::sleep_for(g_pacing.poll);
  }
}

ToolOutcome disk_usage_summary(McpServer& server, const DiskUsageArgs& args) {
  auto scans = agent_scans(server);
  if (!scans) return fail(std::string(kNotHere));
  // Clamped before the cast, so a huge value cannot wrap: 4294967297 gives 200, where casting
  // first would give 1. Missing gives 25, and 0 gives 1.
  const uint32_t top = static_cast<uint32_t>(std::clamp<uint64_t>(args.top.value_or(25), 1, 200));
  FW_TRY(json summary, disk_usage::summarize_scan(scans, disk_state(server), args.path, args.folder, top));
  return result_json(summary);
}

}  // namespace

void set_disk_scan_pacing_for_testing(DiskScanPacing pacing) { g_pacing = pacing; }

Status add_disk_tools(ToolRouter& catalog) {
  const ToolHints local{true, std::nullopt, std::nullopt, false};
  FW_TRY(nlohmann::ordered_json scan_schema, input_schema_for<DiskScanArgs>());
  // Built by hand because its handler needs the RequestContext for progress and the start time;
  // the handler given to make_tool below gets only the server and the arguments.
  Tool scan{"disk_usage_scan",
            "Scan a folder (or the whole disk with \"/\") in Fennowick' Disk Usage, so disk_usage_summary has fresh "
            "numbers. Updates the last scan by default (only changed folders are re-read); full re-walks everything. "
            "Reads sizes only, changes nothing, and leaves what the Disk Usage page shows alone; the scan is saved, "
            "and the page opens it next time. Waits up to wait_seconds, then says how far it got.",
            std::move(scan_schema),
            local,
            {}};
  scan.route = [](McpServer& server, const nlohmann::ordered_json& arguments, RequestContext& request) -> RouteResult {
    const auto start = Clock::now();
    auto args = params::read_tool_arguments<DiskScanArgs>(arguments);
    // Unreadable arguments return here as a protocol error, before logged_tool_call is reached.
    if (!args) return RouteError{kInvalidParams, std::string(kDeserializeFailure) + args.message(), true};
    std::string summary = args->path + (args->full ? " (full)" : "");
    // The lambda refers to `args` and `start` on this stack frame, so it must have run before the
    // route returns.
    return logged_tool_call(
        server, "disk_usage_scan", std::move(summary), [&] { return disk_usage_scan(server, *args, request, start); },
        request);
  };
  catalog.add(std::move(scan));

  FW_TRY(nlohmann::ordered_json summary_schema, input_schema_for<DiskUsageArgs>());
  catalog.add(make_tool<DiskUsageArgs>(
      "disk_usage_summary",
      "What takes space in a folder scanned in Fennowick' Disk Usage: the scan's totals and disk space, the largest "
      "items in a folder, and what is worth a look (caches, build output, old downloads, cloud folders). Reads the "
      "last scan only; it never starts one.",
      local, std::move(summary_schema),
      [](const DiskUsageArgs& a) {
        // The text for the call's summary: path "/data" with folder "/data/old" gives "/data →
        // /data/old", and a folder alone stands without the arrow.
        std::string out = a.path.value_or("");
        if (a.folder) out += (out.empty() ? "" : " \u2192 ") + *a.folder;
        return out;
      },
      [](McpServer& server, const DiskUsageArgs& a) { return disk_usage_summary(server, a); }));
  return {};
}

}  // namespace fw::mcp
