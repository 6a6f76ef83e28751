#pragma once
// Small helpers that several features share, so that the same situation
// produces the same file name or the same sentence everywhere. Stateless and
// safe from any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/result.hpp"

namespace fw {

// A failed HTTP exchange as the HTTP layer reports it.
struct HttpFailure {
  enum class Kind { Builder, Request, Redirect, Status, Body, Decode, Upgrade };
  Kind kind = Kind::Request;
  bool timeout = false;             // the exchange (or a cause) timed out
  bool connect = false;             // the connection could not be made
  int status = 0;                   // for Kind::Status
  std::string reason;               // reason phrase for Kind::Status
  std::string url;                  // the address asked for (user info is removed when shown)
  std::vector<std::string> causes;  // texts of the chain of causes

  // The client's one-line description: a phrase for the kind, then
  // " for url (…)" when there is an address.
  std::string description() const;
};

// The host text of an address: between "://" and the first "/", "?" or "#",
// without user name or password; "that host" when empty.
std::string http_host_text(std::string_view url);
// The address without user name and password.
std::string strip_url_userinfo(std::string_view url);

// One user sentence for a failed HTTP exchange that names only the host.
std::string describe_http_error(const HttpFailure& failure, std::string_view url);

// The hidden temporary sibling written before it replaces `target`:
// ".{name}.tmp-{nanoseconds in hex}" in the same folder.
std::filesystem::path temp_sibling_name(const std::filesystem::path& target);
std::filesystem::path temp_sibling_name_at(const std::filesystem::path& target, unsigned __int128 nanos);

// Available bytes of the mounted volume that holds the path (the longest
// mount point that is a component-wise prefix), or none.
std::optional<uint64_t> free_space_at(const std::filesystem::path& path);
// The same over a given list of (mount point, available bytes), in order.
std::optional<uint64_t> pick_free_space(const std::filesystem::path& path,
                                        const std::vector<std::pair<std::string, uint64_t>>& volumes);

// "Write failed: {error}"
std::string write_failed_message(const std::error_code& error);
std::string write_failed_message(std::string_view error_text);

std::string hex_string(std::string_view bytes);
std::string hex_prefix(std::string_view bytes, size_t n);

}  // namespace fw
