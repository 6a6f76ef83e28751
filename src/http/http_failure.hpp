#pragma once
// A failed HTTP exchange as the HTTP layer reports it, and the one user
// sentence every feature shows for it.
#include <string>
#include <string_view>
#include <vector>

namespace fw {

struct HttpFailure {
  enum class Kind { Builder, Request, Redirect, Status, Body, Decode, Upgrade };
  Kind kind = Kind::Request;
  bool timeout = false;             // the exchange (or a cause) timed out
  bool connect = false;             // the connection could not be made
  bool certificate = false;         // the server's certificate was not trusted
  bool redirect_limit = false;      // Kind::Redirect: more redirects than the limit allows
  int status = 0;                   // for Kind::Status
  std::string reason;               // reason phrase for Kind::Status
  std::string url;                  // the address asked for (user info is removed when shown)
  std::string proxy;                // with `connect`: the proxy that could not be reached or found (host[:port])
  std::vector<std::string> causes;  // texts of the chain of causes, the most telling first

  // The client's one-line description: a phrase for the kind, then
  // " for url (…)" when there is an address.
  std::string description() const;
};

// The address a failure happened at: the hop that failed, which after a
// redirect is not `url`, the address asked for. A redirect that was not
// followed is told of `url`, whose answer it was.
std::string_view failed_url(const HttpFailure& failure, std::string_view url);

// One user sentence for a failed HTTP exchange that names only the host of
// the address it failed at (`failed_url`), or the proxy when that is what
// could not be found or reached: what happened, and what to do about it.
std::string describe_http_error(const HttpFailure& failure, std::string_view url);

// What cut short an exchange whose answer had begun, as a phrase that fits
// inside a longer sentence and names only the host of `url`: "the
// connection to {host} was dropped before the whole answer arrived", or
// "timed out waiting for {host}", the host of `failed_url`.
std::string describe_http_interruption(const HttpFailure& failure, std::string_view url);

}  // namespace fw
