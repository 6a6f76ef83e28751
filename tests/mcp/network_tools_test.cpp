// The network tools as agents call them: HTTP headers through redirects
// against loopback servers, a server's certificate on its own port, pasted
// certificate text, TCP reachability and how a DNS server is addressed.
#include "mcp/tools/network_tools.hpp"

#include <gtest/gtest.h>

#include "http/support/loopback_server.hpp"
#include "mcp/tools/catalog.hpp"
#include "nettools/text.hpp"
#include "support/test_support.hpp"

namespace fw::mcp {
namespace {

using nlohmann::json;
using test::http_response;

struct Tools {
  std::shared_ptr<McpServer> server = make_mcp_server(nullptr, McpConfig{});
  ToolRouter tools = *build_tool_catalog();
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
      connection.write(
          http_response(301, {{"Location", "/end"}, {"Cache-Control", "no-cache"}, {"Cache-Control", "private"}}));
    } else if (request.target == "/end") {
      connection.write(http_response(200, {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}));
    } else if (request.target == "/no-head") {
      connection.write(http_response(request.method == "HEAD" ? 405 : 204));
    } else if (request.target == "/loop") {
      connection.write(http_response(302, {{"Location", "/loop"}}));
    } else {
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
  EXPECT_EQ(answer["hops"][0]["headers"]["cache-control"], "no-cache, private");
  EXPECT_EQ(answer["hops"][1]["url"], server.url("/end"));
  EXPECT_EQ(answer["hops"][1]["headers"]["set-cookie"], "a=1\nb=2");
  EXPECT_EQ(answer["certificate_valid"], true);
  EXPECT_TRUE(text.starts_with("{\n  \"hops\""));

  answer = json::parse(t.call("http_headers", {{"url", server.url("/no-head")}}).second);
  ASSERT_EQ(answer["hops"].size(), 1u);
  EXPECT_EQ(answer["hops"][0]["method"], "GET");
  EXPECT_EQ(answer["hops"][0]["status"], 204);
  EXPECT_EQ(json::parse(t.call("http_headers", {{"url", server.url("/nowhere")}}).second)["hops"].size(), 1u);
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
  const std::string after_begin = pem.substr(pem.find('\n') + 1);
  const std::string body = after_begin.substr(0, after_begin.find("-----END"));
  json from_base64 = json::parse(t.call("decode_certificate", {{"text", body}}).second);
  EXPECT_EQ(from_base64["certificate"], from_pem["certificate"]);
  json key = json::parse(t.call("decode_certificate", {{"text", test::read_file(test::test_pki().server_key)}}).second);
  EXPECT_EQ(key["certificate"], nullptr);
  EXPECT_EQ(key["key"], nullptr);
  EXPECT_EQ(key["error"], "Failed to decode certificate: not a certificate");
}

TEST(NetworkTools, DnsServerPortsAndTcpCheck) {
  EXPECT_EQ(dns_server_with_port("1.1.1.1"), "1.1.1.1:53");
  EXPECT_EQ(dns_server_with_port("::1"), "[::1]:53");
  EXPECT_EQ(dns_server_with_port("127.0.0.1:5353"), "127.0.0.1:5353");
  EXPECT_EQ(dns_server_with_port("ns.example"), "ns.example:53");

  test::LoopbackServer server(
      [](const test::ServerRequest&, test::ServerConnection& connection) { connection.write(http_response(200)); });
  Tools t;
  json open = json::parse(t.call("tcp_check", {{"host", "127.0.0.1"}, {"port", server.port()}}).second);
  EXPECT_EQ(open["success"], true);
  EXPECT_EQ(open["message"], "Successfully connected to 127.0.0.1:" + std::to_string(server.port()));
  EXPECT_TRUE(t.call("tcp_check", {{"host", "no-such-host.invalid"}, {"port", 80}})
                  .second.starts_with("Failed to resolve hostname: "));
}

}  // namespace
}  // namespace fw::mcp
