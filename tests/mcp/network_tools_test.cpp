// The network tools as agents call them: HTTP headers through redirects
// against loopback servers, a server's certificate on its own port, pasted
// certificate text, TCP reachability and how a DNS server is addressed.
#include "mcp/tools/network_tools.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "http/support/loopback_server.hpp"
#include "mcp/tools/catalog.hpp"
#include "mcp/tools/system_tools.hpp"
#include "nettools/text.hpp"
#include "support/test_support.hpp"

namespace fw::mcp {
namespace {

using nlohmann::json;
using test::http_response;

// Runs tools from the catalog in this process and checks the text they hand back. Tests that go
// through a tool build a Tools, whose call() finds the tool by name, routes JSON arguments to it
// and reduces the outcome to a success flag with either the answer or the error message. The HTTP
// tests pair it with a loopback server whose handler picks the response by request target. The DNS
// address and traffic rate checks skip the router and call their functions directly with fixed
// input.
struct Tools {
  std::shared_ptr<McpServer> server = make_mcp_server(nullptr, McpConfig{});
  ToolRouter tools = *build_tool_catalog();
  // The arguments are dumped and parsed again because route() takes an ordered_json while the
  // tests build plain json. The tool name must be one the catalog holds, since the lookup is
  // dereferenced directly.
  std::pair<bool, std::string> call(const std::string& tool, const json& args) {
    RequestContext context;
    auto outcome = tools.find(tool)->route(*server, nlohmann::ordered_json::parse(args.dump()), context);
    auto& result = std::get<ToolOutcome>(outcome);
    return result.ok() ? std::pair{true, *result} : std::pair{false, result.message()};
  }
};

TEST(HttpHeaders, RedirectsHeadRefusalsCookiesAndLoops) {
  test::LoopbackServer server([](const test::ServerRequest& request, test::ServerConnection& connection) {
    if (request.target == "/start") {
      // Cache-Control is sent twice as separate headers so the test can see how repeated names are
      // merged.
      connection.write(
          http_response(301, {{"Location", "/end"}, {"Cache-Control", "no-cache"}, {"Cache-Control", "private"}}));
    } else if (request.target == "/end") {
      connection.write(http_response(200, {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}));
    } else if (request.target == "/no-head") {
      // HEAD and GET get different statuses here, so the reported status shows which request the
      // answer came from.
      connection.write(http_response(request.method == "HEAD" ? 405 : 204));
    } else if (request.target == "/loop") {
      connection.write(http_response(302, {{"Location", "/loop"}}));
    } else {
      // A redirect without a Location header; the /nowhere request below ends up here.
      connection.write(http_response(302));
    }
  });
  Tools t;
  auto [ok, text] = t.call("http_headers", {{"url", server.url("/start")}});
  ASSERT_TRUE(ok) << text;
  json answer = json::parse(text);
  ASSERT_EQ(answer["hops"].size(), 2u);
  EXPECT_EQ(answer["hops"][0]["status"], 301);
  EXPECT_EQ(answer["hops"][0]["status_text"], "Moved Permanently");
  // Header names are reported in lower case, and repeated values are joined with a comma in the
  // order sent.
  EXPECT_EQ(answer["hops"][0]["headers"]["cache-control"], "no-cache, private");
  // The Location was the relative "/end", so a full URL here shows that it was resolved against
  // the address of the first request.
  EXPECT_EQ(answer["hops"][1]["url"], server.url("/end"));
  // Set-Cookie is joined with line breaks instead of commas, because a cookie can itself contain a
  // comma, for instance in its Expires date.
  EXPECT_EQ(answer["hops"][1]["headers"]["set-cookie"], "a=1\nb=2");
  EXPECT_EQ(answer["certificate_valid"], true);
  // Compared as raw text because parsing into json sorts the keys, which would hide that hops
  // comes first.
  EXPECT_TRUE(text.starts_with("{\n  \"hops\""));

  answer = json::parse(t.call("http_headers", {{"url", server.url("/no-head")}}).second);
  // The HEAD answered with 405 leaves no hop of its own: the list holds just the GET that replaced
  // it.
  ASSERT_EQ(answer["hops"].size(), 1u);
  EXPECT_EQ(answer["hops"][0]["method"], "GET");
  EXPECT_EQ(answer["hops"][0]["status"], 204);
  // With no Location to follow, the chain ends at the 302 and is a normal answer with one hop.
  EXPECT_EQ(json::parse(t.call("http_headers", {{"url", server.url("/nowhere")}}).second)["hops"].size(), 1u);
  // Running past the redirect limit turns the whole call into an error, so the hops gathered so
  // far are not returned.
  EXPECT_EQ(t.call("http_headers", {{"url", server.url("/loop")}}).second, "More than 10 redirects.");
  EXPECT_EQ(t.call("http_headers", {{"url", "ftp://example.com/"}}).second, "Only http and https URLs.");
  EXPECT_TRUE(t.call("http_headers", {{"url", "not a url"}}).second.starts_with("Invalid URL: "));
}

TEST(HttpHeaders, UntrustedCertificateIsReportedAndThePortIsHonoured) {
  const auto& pki = test::test_pki();
  test::LoopbackServer server(
      [](const test::ServerRequest&, test::ServerConnection& connection) { connection.write(http_response(200)); },
      test::TlsFiles{pki.server_cert, pki.server_key, {}, false});
  Tools t;
  auto [ok, text] = t.call("http_headers", {{"url", server.url("/")}});
  // A certificate that fails validation does not fail the call; the headers still arrive and the
  // flag carries the verdict.
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(json::parse(text)["certificate_valid"], false);

  // tls_certificate with host:port asks that port, not 443.
  auto [cert_ok, cert_text] = t.call("tls_certificate", {{"host", "localhost:" + std::to_string(server.port())}});
  ASSERT_TRUE(cert_ok) << cert_text;
  EXPECT_FALSE(json::parse(cert_text)["raw_certificate"].get<std::string>().empty());
}

TEST(DecodeCertificate, PemBareBase64AndWhatIsNoCertificate) {
  const std::string pem = test::read_file(test::test_pki().server_cert);
  Tools t;
  json from_pem = json::parse(t.call("decode_certificate", {{"text", pem}}).second);
  ASSERT_TRUE(from_pem["certificate"].is_object()) << from_pem.dump();
  // Drops the BEGIN line and then everything from the END marker, which leaves the base64 body
  // with its line breaks still inside.
  const std::string after_begin = pem.substr(pem.find('\n') + 1);
  const std::string body = after_begin.substr(0, after_begin.find("-----END"));
  json from_base64 = json::parse(t.call("decode_certificate", {{"text", body}}).second);
  EXPECT_EQ(from_base64["certificate"], from_pem["certificate"]);
  json key = json::parse(t.call("decode_certificate", {{"text", test::read_file(test::test_pki().server_key)}}).second);
  // A PEM private key is neither decoded nor echoed: the call still answers with JSON, and the
  // reason is in its error field.
  EXPECT_EQ(key["certificate"], nullptr);
  EXPECT_EQ(key["key"], nullptr);
  EXPECT_EQ(key["error"], "Failed to decode certificate: not a certificate");
}

TEST(NetworkTools, DnsServerPortsAndTcpCheck) {
  EXPECT_EQ(dns_server_with_port("1.1.1.1"), "1.1.1.1:53");
  // An IPv6 address needs brackets before a port is added, as its own colons would make the port
  // ambiguous.
  EXPECT_EQ(dns_server_with_port("::1"), "[::1]:53");
  EXPECT_EQ(dns_server_with_port("127.0.0.1:5353"), "127.0.0.1:5353");
  EXPECT_EQ(dns_server_with_port("ns.example"), "ns.example:53");

  test::LoopbackServer server(
      [](const test::ServerRequest&, test::ServerConnection& connection) { connection.write(http_response(200)); });
  Tools t;
  json open = json::parse(t.call("tcp_check", {{"host", "127.0.0.1"}, {"port", server.port()}}).second);
  EXPECT_EQ(open["success"], true);
  EXPECT_EQ(open["message"], "Successfully connected to 127.0.0.1:" + std::to_string(server.port()));
  // The .invalid domain is reserved and does not resolve, so the failure comes from name lookup
  // and not from the connection.
  EXPECT_TRUE(t.call("tcp_check", {{"host", "no-such-host.invalid"}, {"port", 80}})
                  .second.starts_with("Failed to resolve hostname: "));
}

TEST(SystemTools, TrafficRatesOrderAndLimits) {
  using nettools::AppTraffic;
  using nettools::InterfaceCounters;
  const std::vector<AppTraffic> before = {{1, "a", 1000, 0}, {2, "b", 5000, 5000}, {3, "c", 0, 0}};
  const std::vector<AppTraffic> after = {
      {1, "a", 3000, 0},     // 1000/s
      {2, "b", 4000, 6000},  // in went down (pid reused): 0 in, 500/s out
      {3, "c", 1000, 0},     // 500/s, smaller totals than b
      {4, "new", 9000, 9000},
  };
  // The two app readings and the two interface readings are 2.0 seconds apart, and 15 is the most
  // apps to list.
  json out = json::parse(
      traffic_result(before, after, {{"eth0", 100, 100}}, {{"eth0", 300, 100}, {"wlan0", 5, 5}}, 2.0, 15).dump());
  std::vector<std::string> order;
  for (const auto& app : out["apps"]) order.push_back(app["app"]);
  // Sorted by rate, then by totals: a moves 1000/s, b and c tie at 500/s, and b goes first with
  // totals of 10000 against 1000. The new app has no earlier reading, so its rate is 0 and it
  // comes last despite the largest totals.
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "new"}));
  EXPECT_EQ(out["apps"][1]["in_per_s"], 0);
  EXPECT_EQ(out["apps"][1]["out_per_s"], 500);
  EXPECT_EQ(out["apps"][3]["in_per_s"], 0);
  EXPECT_EQ(out["apps"][3]["in_total"], 9000);
  EXPECT_EQ(out["interfaces"][0]["in_per_s"], 100);
  // wlan0 is missing from the first reading, so it has nothing to be measured against and reports
  // 0.
  EXPECT_EQ(out["interfaces"][1]["in_per_s"], 0);
  EXPECT_EQ(out["measured_s"], 2.0);
  // The measured time is rounded to one decimal, so 2.38 becomes 2.4.
  EXPECT_EQ(json::parse(traffic_result(before, after, {}, {}, 2.38, 1).dump())["measured_s"], 2.4);
  EXPECT_EQ(json::parse(traffic_result(before, after, {}, {}, 2.0, 1).dump())["apps"].size(), 1u);
  EXPECT_EQ(json::parse(traffic_result({}, {}, {}, {}, 1.0, 15).dump())["apps"], json::array());
}

TEST(SystemTools, PortsConnectionsAndThisMachine) {
  test::LoopbackServer server(
      [](const test::ServerRequest&, test::ServerConnection& connection) { connection.write(http_response(200)); });
  Tools t;
  const std::string port = std::to_string(server.port());
  json listeners = json::parse(t.call("listening_ports", {{"port", server.port()}}).second);
  ASSERT_TRUE(listeners.is_array()) << listeners.dump();
  ASSERT_FALSE(listeners.empty());
  // The loopback server runs inside the test process, so the listener must carry this process's
  // own pid.
  EXPECT_EQ(listeners[0]["pid"], ::getpid());
  EXPECT_TRUE(listeners[0]["socket"].get<std::string>().ends_with(":" + port));
  // Matches come back as a bare array, but an empty result is an object with a note, so callers
  // meet two shapes.
  EXPECT_EQ(json::parse(t.call("listening_ports", {{"port", server.port()}, {"process", "no-such-program"}}).second),
            json::parse(R"({"listeners":[],"note":"Nothing is listening on port )" + port + R"(."})"));

  json listening = json::parse(t.call("network_connections", {{"state", "LISTEN"}, {"limit", 5000}}).second);
  EXPECT_GE(listening["matched"].get<size_t>(), 1u);
  // The filter was given as LISTEN while rows spell it Listen, so the match ignores case.
  for (const auto& row : listening["connections"]) EXPECT_EQ(row["state"], "Listen");
  json others = json::parse(t.call("network_connections", {{"limit", 0}, {"resolve_names", true}}).second);
  for (const auto& row : others["connections"]) {
    // Without a state filter, listening sockets are left out.
    EXPECT_NE(row["state"], "Listen");
    EXPECT_TRUE(row.contains("remote_host"));
  }
  // A limit of 0 still allows one row; none is accepted too, as the machine may have no open
  // connections.
  EXPECT_LE(others["connections"].size(), 1u);

  json machine = json::parse(t.call("system_info", json::object()).second);
  EXPECT_EQ(machine["note"], "Memory in bytes; process cpu is percent of one core.");
  EXPECT_TRUE(machine["system"].contains("host_name"));
  EXPECT_TRUE(machine["usage"].is_object());
}

}  // namespace
}  // namespace fw::mcp
