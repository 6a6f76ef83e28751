/*
 * Builds the auto-approve choices that go with an approval, and lists, ends and words the grants
 * that come from them. The functions hold no state of their own: grants live in McpState and are
 * matched by key strings such as "api_send:*", so a key must be spelled the same wherever it is
 * built. Ending a grant is logged through the same function as an approval outcome.
 */
#include "mcp/grants.hpp"

#include <algorithm>

#include "mcp/activity_log.hpp"

namespace fw::mcp {

namespace {

// The result may point into `buffer`, so the caller must keep that string alive and unchanged
// while using it; a table match points at static text instead. An unlisted tool "foo" gives "use
// foo".
std::string_view tool_action(std::string_view tool, std::string& buffer) {
  struct Row {
    std::string_view tool;
    std::string_view action;
  };
  static constexpr Row kActions[] = {
      {"secret_run", "run commands with secrets"},
      {"notes_append", "edit notes"},
      {"convert_file", "write files"},
      {"api_import_curl", "save new requests"},
      {"api_create_request", "save new requests"},
      {"api_move_request", "move requests"},
      {"api_update_request", "change requests"},
      {"api_delete_request", "delete requests"},
      {"api_set_variables", "change environment variables"},
      {"api_create_environment", "create environments"},
      {"api_set_active_environment", "switch the environment"},
      {"calendar_add_event", "add calendar events"},
      {"calendar_update_event", "change calendar events"},
      {"calendar_delete_event", "delete calendar events"},
  };
  for (const Row& row : kActions)
    if (row.tool == tool) return row.action;
  buffer = "use " + std::string(tool);
  return buffer;
}

}  // namespace

ApprovalOffer offer_label(std::string key, std::string subject, std::string label, std::string short_label, bool wide) {
  ApprovalOffer offer;
  offer.choice = "Auto-approve " + subject;
  // Copies the key before the next line moves it away; `choice` above reads `subject` early for
  // the same reason.
  offer.keys = {key};
  offer.key = std::move(key);
  offer.label = std::move(label);
  offer.subject = std::move(subject);
  offer.short_label = std::move(short_label);
  offer.wide = wide;
  return offer;
}

OffersAndKeys tool_approval_offers(std::string_view tool, std::string_view scope) {
  OffersAndKeys out;
  constexpr std::string_view kHostPrefix = "api_send:";
  if (scope.size() > 8 && scope.starts_with(kHostPrefix)) {
    // "api_send:example.com" gives the host "example.com", while the whole scope stays the grant's
    // key.
    std::string host(scope.substr(kHostPrefix.size()));
    out.offers.push_back(offer_label(std::string(scope), host, "AI clients send requests to " + host,
                                     "AI clients send requests to this host", false));
    out.offers.push_back(offer_label("api_send:*", "ALL hosts", "AI clients send requests to any host",
                                     "AI clients send requests to any host", true));
    // The group leaves out "tools:*", so a grant for all tools does not let a send to a new host
    // pass.
    out.key_groups = {{std::string(scope), "api_send:*"}};
    return out;
  }
  std::string buffer;
  std::string label = "AI clients " + std::string(tool_action(tool, buffer));
  out.offers.push_back(offer_label(std::string(scope), std::string(tool), label, label, false));
  out.offers.push_back(offer_label(
      "tools:*", "ALL tools", "AI clients use any tool that asks first (not sends to a new host, nor what always asks)",
      "AI clients use any tool that asks first", true));
  out.key_groups = {{std::string(scope), "tools:*"}};
  return out;
}

uint64_t grant_duration(uint64_t for_seconds) {
  // The session value is itself above the cap, so it is tested first: 2592000 stays, while 100000
  // becomes 86400.
  return for_seconds == kSessionGrantSeconds ? for_seconds : std::min(for_seconds, kMaxTimedGrantSeconds);
}

nlohmann::ordered_json list_grants(McpState& state) {
  std::vector<GrantInForce> grants = state.grants_in_force();
  // Grants created at the same instant keep the order in which McpState returned them.
  std::stable_sort(grants.begin(), grants.end(),
                   [](const auto& a, const auto& b) { return a.grant.created > b.grant.created; });
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& [key, grant, left] : grants) {
    nlohmann::ordered_json info;
    info["key"] = key;
    info["label"] = grant.label;
    info["secondsLeft"] = left;
    info["session"] = left > kMaxTimedGrantSeconds;
    info["subject"] = grant.subject;
    info["short"] = grant.short_label;
    out.push_back(std::move(info));
  }
  return out;
}

void revoke_grant(App& app, McpState& state, std::string_view key) {
  // Taking the grant removes it and hands it over in one step, so its label is still there for the
  // log; an unknown key logs nothing.
  std::optional<Grant> ended = state.take_grant(std::string(key));
  if (!ended) return;
  // Logged after the lock is released: the entry is also an event.
  log_approval_event(&app, "time limit", std::move(ended->label), "", {}, false, "Ended early by you");
}
void log_approval_event(App* app, std::string tool, std::string summary, std::string full,
                        std::vector<std::string> secrets, bool allowed, std::string detail) {
  // Without an application there is no log to write to, so the event is dropped.
  if (!app) return;
  McpLogEntry entry;
  entry.at_ms = now_unix_ms();
  entry.tool = std::move(tool);
  entry.summary = std::move(summary);
  entry.ok = allowed;
  entry.detail = std::move(detail);
  entry.elapsed_ms = 0;
  entry.approval = true;
  entry.full = std::move(full);
  entry.secrets = std::move(secrets);
  log_activity(*app, entry);
}

std::string duration_in_words(uint64_t seconds) {
  // Must come first: as a whole number of hours, the session value would otherwise read "720
  // hours".
  if (seconds == kSessionGrantSeconds) return "this session (until Fennowick quits)";
  // 5400 is not a whole number of hours and gives "90 minutes"; 7200 gives "2 hours".
  if (seconds % 3600 != 0) return std::to_string(seconds / 60) + " minutes";
  uint64_t hours = seconds / 3600;
  return std::to_string(hours) + (hours == 1 && seconds == 3600 ? " hour" : " hours");
}

}  // namespace fw::mcp
