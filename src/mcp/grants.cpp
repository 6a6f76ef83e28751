#include "mcp/grants.hpp"

#include <algorithm>

#include "mcp/activity_log.hpp"

namespace fw::mcp {

namespace {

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

uint64_t whole_seconds_left(MonotonicClock::time_point now, MonotonicClock::time_point expires) {
  if (expires <= now) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(expires - now).count());
}

bool covers(const Grant& grant, const std::vector<std::string>& group) {
  return std::any_of(grant.keys.begin(), grant.keys.end(),
                     [&](const std::string& key) { return std::find(group.begin(), group.end(), key) != group.end(); });
}

}  // namespace

ApprovalOffer offer_label(std::string key, std::string subject, std::string label, std::string short_label, bool wide) {
  ApprovalOffer offer;
  offer.choice = "Auto-approve " + subject;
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
    std::string host(scope.substr(kHostPrefix.size()));
    out.offers.push_back(offer_label(std::string(scope), host, "AI clients send requests to " + host,
                                     "AI clients send requests to this host", false));
    out.offers.push_back(offer_label("api_send:*", "ALL hosts", "AI clients send requests to any host",
                                     "AI clients send requests to any host", true));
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

std::optional<FoundGrant> find_grant(McpState& state, const std::vector<std::vector<std::string>>& key_groups) {
  if (key_groups.empty()) return std::nullopt;
  std::lock_guard lock(state.grants_mutex);
  const auto now = state.monotonic_now();
  std::optional<FoundGrant> fewest;
  for (const auto& group : key_groups) {
    const Grant* latest = nullptr;
    for (const auto& [_, grant] : state.grants) {
      if (now >= grant.expires || !covers(grant, group)) continue;
      if (!latest || grant.expires > latest->expires) latest = &grant;
    }
    if (!latest) return std::nullopt;
    uint64_t left = whole_seconds_left(now, latest->expires);
    if (!fewest || left < fewest->seconds_left) fewest = FoundGrant{latest->label, left};
  }
  return fewest;
}

uint64_t grant_duration(uint64_t for_seconds) {
  return for_seconds == kSessionGrantSeconds ? for_seconds : std::min(for_seconds, kMaxTimedGrantSeconds);
}

void make_grant(McpState& state, const ApprovalOffer& offer, uint64_t seconds) {
  std::lock_guard lock(state.grants_mutex);
  const auto now = state.monotonic_now();
  state.grants[offer.key] =
      Grant{offer.label, offer.subject, offer.short_label, offer.keys, now, now + std::chrono::seconds(seconds)};
}

nlohmann::ordered_json list_grants(McpState& state) {
  std::lock_guard lock(state.grants_mutex);
  const auto now = state.monotonic_now();
  std::erase_if(state.grants, [&](const auto& item) { return item.second.expires <= now; });
  std::vector<std::pair<const std::string*, const Grant*>> sorted;
  for (const auto& [key, grant] : state.grants) sorted.emplace_back(&key, &grant);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second->created > b.second->created; });
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& [key, grant] : sorted) {
    uint64_t left = whole_seconds_left(now, grant->expires);
    nlohmann::ordered_json info;
    info["key"] = *key;
    info["label"] = grant->label;
    info["secondsLeft"] = left;
    info["session"] = left > kMaxTimedGrantSeconds;
    info["subject"] = grant->subject;
    info["short"] = grant->short_label;
    out.push_back(std::move(info));
  }
  return out;
}

void revoke_grant(App& app, McpState& state, std::string_view key) {
  std::string label;
  {
    std::lock_guard lock(state.grants_mutex);
    auto it = state.grants.find(std::string(key));
    if (it == state.grants.end()) return;
    label = std::move(it->second.label);
    state.grants.erase(it);
  }
  // Logged after the lock is released: the entry is also an event.
  log_approval_event(&app, "time limit", std::move(label), "", {}, false, "Ended early by you");
}

void log_approval_event(App* app, std::string tool, std::string summary, std::string full,
                        std::vector<std::string> secrets, bool allowed, std::string detail) {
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
  if (seconds == kSessionGrantSeconds) return "this session (until Fennowick quits)";
  if (seconds % 3600 != 0) return std::to_string(seconds / 60) + " minutes";
  uint64_t hours = seconds / 3600;
  return std::to_string(hours) + (hours == 1 && seconds == 3600 ? " hour" : " hours");
}

}  // namespace fw::mcp
