/*
 * Answers questions about hosts, certificates and URLs as JSON. The tools registered at the end
 * tidy their arguments here, leave the lookup to nettools or the HTTP client, and pass the result
 * through `rendered`. The header walk is the longest path: it follows redirects itself, one
 * request at a time, so that each hop can be recorded, and it goes on past a certificate that does
 * not pass the check, saying so in its answer.
 */
#include "mcp/tools/network_tools.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "base/base64.hpp"
#include "http/http_client.hpp"
#include "http/url.hpp"
#include "mcp/params/helper_args.hpp"
#include "mcp/params/system_args.hpp"
#include "mcp/tools/call.hpp"
#include "mcp/tools/catalog.hpp"
#include "mcp/tools/result_text.hpp"
#include "nettools/certificate.hpp"
#include "nettools/connectivity_check.hpp"
#include "nettools/text.hpp"
#include "nettools/tls.hpp"

namespace fw::mcp {

using nlohmann::ordered_json;

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ipv6(const std::string& text) {
  unsigned char bytes[16];
  return inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

// "host:port" split when the port is given; "[v6]:port" and a bare IPv6
// address are understood.
struct HostPort {
  std::string host;
  std::optional<uint16_t> port;
};

std::optional<HostPort> split_port(std::string_view text) {
  std::string whole(text);
  // Comes first because the colons of a bare IPv6 address would be taken for a port separator
  // below: "::1" would split into host ":" and port 1.
  if (is_ipv6(whole)) return HostPort{whole, std::nullopt};
  if (!whole.empty() && whole.front() == '[') {
    size_t close = whole.find(']');
    if (close == std::string::npos) return std::nullopt;
    std::string host = whole.substr(1, close - 1);
    std::string rest = whole.substr(close + 1);
    if (rest.empty()) return HostPort{host, std::nullopt};
    // Six characters are the colon and five digits. The length is checked before std::stoul, which
    // throws on numbers too large for its type. For "[::1]:8443" the bracket closes at index 4,
    // the host is "::1" and the rest is ":8443".
    if (rest.front() != ':' || !all_digits(rest.substr(1)) || rest.size() > 6) return std::nullopt;
    unsigned long port = std::stoul(rest.substr(1));
    if (port == 0 || port > 65535) return std::nullopt;
    return HostPort{host, static_cast<uint16_t>(port)};
  }
  size_t colon = whole.rfind(':');
  if (colon == std::string::npos) return HostPort{whole, std::nullopt};
  std::string port_text = whole.substr(colon + 1);
  if (!all_digits(port_text) || port_text.size() > 5) return std::nullopt;
  unsigned long port = std::stoul(port_text);
  if (port == 0 || port > 65535) return std::nullopt;
  return HostPort{whole.substr(0, colon), static_cast<uint16_t>(port)};
}

}  // namespace

std::string dns_server_with_port(std::string_view server) {
  std::string text(server);
  // The address test has to precede the colon test: "::1" becomes "[::1]:53", while the colon test
  // alone would return it unchanged, as it does with "ns.example:5353".
  if (is_ipv6(text)) return "[" + text + "]:53";
  if (text.find(':') == std::string::npos) return text + ":53";
  return text;
}

ordered_json decode_certificate_text(std::string_view text) {
  nettools::X509DecodeResult result = nettools::decode_certificate_data(text);
  // The second attempt is for bare Base64. It is skipped when a PEM marker is present, so broken
  // PEM keeps the result of the first decode, as does Base64 whose bytes turn out to be no
  // certificate.
  if (!result.certificate && text.find("-----BEGIN") == std::string_view::npos) {
    std::string compact;
    for (char c : text)
      if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
    if (auto der = base64_decode(compact); der && !der->empty()) {
      nettools::X509DecodeResult from_der = nettools::certificate_details(*der);
      if (from_der.certificate) result = std::move(from_der);
    }
  }
  // Cleared before the JSON is built, so whatever the decoder stored as the key stays out of the
  // answer.
  result.key.reset();
  return nettools::to_json(result);
}

namespace {

constexpr int kMaxHops = 10;

Result<http::Client> headers_client(bool check_certificates) {
  http::ClientSettings settings;
  settings.follow_redirects = false;
  settings.connect_timeout = std::chrono::seconds(10);
  settings.timeout = std::chrono::seconds(15);
  settings.user_agent = "Fennowick/0.1.0";
  settings.accept_invalid_certificates = !check_certificates;
  return http::Client::create(std::move(settings));
}

}  // namespace

Result<ordered_json> http_headers_walk(std::string_view url_text) {
  const auto start = std::chrono::steady_clock::now();
  auto parsed = http::Url::parse(url_text);
  if (!parsed) return fail("Invalid URL: " + parsed.message());
  if (parsed->scheme() != "http" && parsed->scheme() != "https") return fail("Only http and https URLs.");
  FW_TRY(http::Client checking, headers_client(true));
  FW_TRY(http::Client lenient, headers_client(false));
  ordered_json hops = ordered_json::array();
  bool certificate_valid = true;
  std::optional<http::Url> next = std::move(*parsed);
  while (next) {
    // A chain that still has a target after ten hops fails as a whole, which ends redirect loops;
    // the hops gathered so far are not returned.
    if (static_cast<int>(hops.size()) >= kMaxHops) return fail("More than " + std::to_string(kMaxHops) + " redirects.");
    http::Url url = std::move(*next);
    // A moved-from optional still holds a value, so without this reset the loop would not stop at
    // the last hop.
    next.reset();
    std::string method = "HEAD";
    std::optional<http::ResponseHead> head;
    while (true) {
      http::Request request;
      request.method = method;
      request.url = url;
      http::SendResult sent = checking.send(request, {});
      if (!sent.head) {
        // Failures of another kind end the walk at once. Otherwise the same request is sent again
        // with certificate checks off; if that brings an answer, the certificate is held to be the
        // cause, and `certificate_valid` turns false for the whole walk, whichever hop it was.
        if (sent.failure && sent.failure->kind != http::Failure::Kind::Http)
          return fail(url.href() + ": " + sent.failure->sentence(url.href()));
        http::SendResult again = lenient.send(request, {});
        if (!again.head)
          return fail(url.href() + ": " + (again.failure ? again.failure->sentence(url.href()) : "no response"));
        certificate_valid = false;
        sent = std::move(again);
      }
      // Some servers refuse HEAD with 405 or 501. The hop is then repeated as GET, starting again
      // with the checking client; as `method` is no longer HEAD, this happens at most once per
      // hop.
      if (method == "HEAD" && (sent.head->status == 405 || sent.head->status == 501)) {
        method = "GET";
        continue;
      }
      head = std::move(sent.head);
      break;
    }
    std::map<std::string, std::string> headers;
    for (const auto& [name, value] : head->headers) {
      std::string shown = nettools::utf8_lossy(value);
      auto [it, fresh] = headers.emplace(name, shown);
      // A header sent twice is joined into one text: "a" and "b" give "a, b". Cookies are split by
      // a line break instead, because a cookie's expiry date has a comma of its own.
      if (!fresh) it->second += (name == "set-cookie" ? "\n" : ", ") + shown;
    }
    ordered_json hop;
    hop["url"] = url.href();
    hop["method"] = method;
    hop["status"] = head->status;
    hop["status_text"] = std::string(http::reason_phrase(head->status));
    ordered_json header_json = ordered_json::object();
    for (const auto& [name, value] : headers) header_json[name] = value;
    hop["headers"] = std::move(header_json);
    hops.push_back(std::move(hop));
    if (head->status >= 300 && head->status <= 399) {
      // A 3xx answer without a usable Location, such as a plain 304, is not an error: `next` stays
      // empty and this hop is the last. A relative Location like "/login" keeps the scheme and
      // host of the current URL.
      if (auto location = head->header("location"); location && http::is_visible_header_value(*location)) {
        auto target = http::Url::parse(*location, &url);
        if (target) next = std::move(*target);
      }
    }
  }
  ordered_json out;
  out["hops"] = std::move(hops);
  out["certificate_valid"] = certificate_valid;
  out["elapsed_ms"] = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  return out;
}

namespace {

ToolOutcome rendered(const Result<ordered_json>& value) {
  if (!value) return fail(value.message());
  return result_json(*value);
}

// With an explicit port the name is checked before connecting. Without one, or when the text does
// not split, the whole text goes to `probe_ssl_info`, so malformed input is left for that call to
// judge.
Result<ordered_json> tls_certificate(const std::string& host_text) {
  auto split = split_port(host_text);
  if (split && split->port) {
    FW_TRY_STATUS(nettools::check_server_name(split->host));
    FW_TRY(nettools::TlsPeer peer, nettools::tls_connect_any_cert(split->host, *split->port, 15));
    FW_TRY(nettools::SslInfo info, nettools::ssl_info_from_peer(peer));
    return nettools::to_json(info);
  }
  FW_TRY(nettools::SslInfo info, nettools::probe_ssl_info(host_text));
  return nettools::to_json(info);
}

}  // namespace

// Each schema is built just before its tool is added. If one fails, the function returns at that
// point: tools added earlier stay in the catalog and later ones are missing.
Status add_network_tools(ToolRouter& catalog) {
  const ToolHints open_world{true, std::nullopt, std::nullopt, true};

  FW_TRY(ordered_json dns_schema, input_schema_for<DnsArgs>());
  catalog.add(make_tool<DnsArgs>(
      "dns_lookup", "Resolve DNS records for a domain (A, AAAA, CNAME, MX, TXT, NS) from this machine.", open_world,
      std::move(dns_schema), [](const DnsArgs& a) { return a.domain; },
      [](McpServer&, const DnsArgs& a) -> ToolOutcome {
        std::optional<std::string> server;
        if (a.server) server = dns_server_with_port(*a.server);
        FW_TRY(nettools::DigResult dig, nettools::run_dns_lookup(a.domain, server));
        return rendered(nettools::to_json(dig));
      }));

  FW_TRY(ordered_json tcp_schema, input_schema_for<TcpArgs>());
  catalog.add(make_tool<TcpArgs>(
      "tcp_check", "Check whether a TCP port is reachable from this machine (5 second timeout).", open_world,
      std::move(tcp_schema), [](const TcpArgs& a) { return a.host + ":" + std::to_string(a.port); },
      [](McpServer&, const TcpArgs& a) -> ToolOutcome {
        // The tool's description promises 5 seconds, which is the 5000 here, so keep the two in
        // step.
        FW_TRY(nettools::TcpTestResult result, nettools::run_tcp_test(a.host, a.port, 5000, 1000));
        return rendered(nettools::to_json(result));
      }));

  FW_TRY(ordered_json host_schema, input_schema_for<HostArg>());
  catalog.add(make_tool<HostArg>(
      "tls_certificate",
      "Fetch and decode a server's TLS certificate: subject, issuer, validity dates, SANs, fingerprints.", open_world,
      std::move(host_schema), [](const HostArg& a) { return a.host; },
      [](McpServer&, const HostArg& a) { return rendered(tls_certificate(a.host)); }));

  FW_TRY(ordered_json text_schema, input_schema_for<TextArg>());
  catalog.add(make_tool<TextArg>(
      "decode_certificate",
      "Decode a PEM or Base64 X.509 certificate: subject, issuer, validity, extensions, fingerprints.",
      ToolHints{true, std::nullopt, std::nullopt, false}, std::move(text_schema),
      [](const TextArg&) { return std::string(); },
      [](McpServer&, const TextArg& a) { return rendered(decode_certificate_text(a.text)); }));

  FW_TRY(ordered_json url_schema, input_schema_for<UrlArg>());
  catalog.add(make_tool<UrlArg>(
      "http_headers",
      "Status line and headers of a URL and of each redirect after it (HEAD, or GET where HEAD is refused), e.g. to "
      "check security headers, caching, CORS or where a link ends up. Says whether the certificate was valid.",
      open_world, std::move(url_schema), [](const UrlArg& a) { return a.url; },
      [](McpServer&, const UrlArg& a) { return rendered(http_headers_walk(a.url)); }));
  return {};
}

}  // namespace fw::mcp
