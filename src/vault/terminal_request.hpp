#pragma once
// The request handler of terminal access: turns one JSON request of the
// `fennowick secret` client into exchanges with the window (window
// operations on the vault, approvals, a password prompt), records the
// access in the MCP activity log, and answers the window's value unchanged.
//
// Listing names and reading shown fields need no approval (the window never
// gives out Secret values through them) but are logged; every request that
// hands secret values to a program, or changes or removes stored secrets,
// waits for the user's approval.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "vault/window_link.hpp"

namespace fw::vault {

// Answers the request on the calling (worker) thread, blocking while the
// window and the user answer; many requests may run at once. The failure
// sentences are "Unknown command." and those of the exchanges.
Result<nlohmann::ordered_json> handle_terminal_request(const nlohmann::ordered_json& request, App& app);

// The two auto-approve offers of `run` for the secret paths, and the
// candidate grant keys of each path ("run|any|{path}", "run|all").
struct RunOffers {
  std::vector<ApprovalOffer> offers;
  std::vector<std::vector<std::string>> grant_keys;
};
RunOffers approval_offers(const std::vector<std::string>& paths);

// The string at `key` when `value` is an object holding a string there.
std::optional<std::string> json_str_field(const nlohmann::ordered_json& value, std::string_view key);
// The string elements, in order, of the array at `key`; empty otherwise.
std::vector<std::string> json_str_list(const nlohmann::ordered_json& value, std::string_view key);

// The word as a POSIX shell needs it: unchanged when it is made only of
// ASCII letters, digits and "-_./:=@%+,", else in single quotes with each
// ' written as '\''; the empty word is ''.
std::string shell_escape(std::string_view word);

}  // namespace fw::vault
