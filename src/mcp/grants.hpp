#pragma once
// Auto-approve offers and grants. An approval may carry offers; when the
// user allows it through one of them for a time, a grant is kept under the
// offer's key and later approvals whose every key group it covers pass
// without asking, until it runs out (on the monotonic clock), the user ends
// it, or the server starts or stops.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "mcp/mcp_state.hpp"

namespace fw::mcp {

// The offers of an approval and the candidate keys that would let it pass.
struct OffersAndKeys {
  std::vector<ApprovalOffer> offers;
  std::vector<std::vector<std::string>> key_groups;
};

// The two offers of a tool's approval under a scope: a host scope
// ("api_send:{host}") offers that host and every host; any other scope
// offers the scope and every tool that asks first.
OffersAndKeys tool_approval_offers(std::string_view tool, std::string_view scope);

// An offer whose grant covers only its own key; `choice` is "Auto-approve
// {subject}".
ApprovalOffer offer_label(std::string key, std::string subject, std::string label, std::string short_label, bool wide);

// The grant's duration for an answer's `forSeconds`: 2,592,000 ("until
// Fennowick quits") as it is, anything else at most one day.
uint64_t grant_duration(uint64_t for_seconds);
// The grants in force, newest first, as the window lists them; expired ones
// are dropped on the way.
nlohmann::ordered_json list_grants(McpState& state);

// Ends the grant under the key early; logs "Ended early by you" when there
// was one.
void revoke_grant(App& app, McpState& state, std::string_view key);

// Writes the activity entry of an approval outcome.
void log_approval_event(App* app, std::string tool, std::string summary, std::string full,
                        std::vector<std::string> secrets, bool allowed, std::string detail);

// "4 hours", "1 hour", "90 minutes" or "this session (until Fennowick
// quits)", for the detail of an approval allowed with a grant.
std::string duration_in_words(uint64_t seconds);

inline constexpr uint64_t kSessionGrantSeconds = 2592000;
inline constexpr uint64_t kMaxTimedGrantSeconds = 86400;

}  // namespace fw::mcp
