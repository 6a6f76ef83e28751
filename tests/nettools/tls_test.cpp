// TLS inspection against `openssl s_server` on loopback with certificates
// the test makes: expired, wrong host, a chain, TLS 1.2 only and a server
// too old to talk to. Every chain is accepted; the record shows it as sent.
#include "nettools/tls.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "nettools/certificate.hpp"
#include "nettools/nettools_test_util.hpp"
#include "nettools/text.hpp"
#include "support/plain_sentence.hpp"
#include "support/test_support.hpp"

namespace fw::nettools {
namespace {

using test::CertSpec;
using test::KeyKind;
using test::SanSpec;

// What a test needs to compare the two ends of a connection. start_server fills it, the tests
// match leaf.der and chain_der against the DER bytes the client received, and port is where they
// connect. chain_der stays empty when no intermediate is given.
struct TlsServer {
  test::Issued leaf;
  std::string chain_der;  // the intermediate, when the server sends one
  uint16_t port = 0;
  std::unique_ptr<test::BackgroundProgram> program;
};

// Returns null when the server does not come up on its port, so callers test the pointer before
// using it. `extra` goes last on the command line and carries the options that differ between
// tests, such as the protocol version.
std::unique_ptr<TlsServer> start_server(const std::string& name, const test::Issued& leaf,
                                        const test::Issued* intermediate, std::vector<std::string> extra) {
  auto s = std::make_unique<TlsServer>();
  s->leaf = leaf;
  auto dir = test::fresh_dir(name);
  test::write_all(dir / "cert.pem", leaf.cert_pem);
  test::write_all(dir / "key.pem", leaf.key_pem);
  // Picked before the program starts, so the same number can go into -accept and to the client.
  s->port = test::free_tcp_port();
  std::vector<std::string> argv = {"openssl", "s_server",
                                   "-accept", "127.0.0.1:" + std::to_string(s->port),
                                   "-cert",   (dir / "cert.pem").string(),
                                   "-key",    (dir / "key.pem").string(),
                                   "-www",    "-quiet"};
  // The intermediate goes in a file of its own because -cert takes just the leaf; -cert_chain
  // makes the server send it along.
  if (intermediate) {
    test::write_all(dir / "chain.pem", intermediate->cert_pem);
    argv.insert(argv.end(), {"-cert_chain", (dir / "chain.pem").string()});
    s->chain_der = intermediate->der;
  }
  argv.insert(argv.end(), extra.begin(), extra.end());
  s->program = std::make_unique<test::BackgroundProgram>(argv, dir / "server.log");
  // Starting the process does not mean it is listening yet. An openssl that rejects one of the
  // options exits without opening the port, and that ends here as null too.
  if (!test::wait_for_tcp(s->port)) return nullptr;
  return s;
}

TEST(TlsInspection, ExpiredSelfSignedCertificateIsShownAsSent) {
  CertSpec spec;
  spec.subject = {{"C", "US", 0}, {"O", "Expired Org", 0}, {"CN", "expired.example", 0}};
  // Offsets in seconds: ten days back to one day back, so the certificate was valid for nine days
  // and ended yesterday.
  spec.not_before = -10 * 86400;
  spec.not_after = -86400;
  spec.sans = {{SanSpec::Dns, "expired.example"}, {SanSpec::Ip, "192.0.2.7"}};
  auto server = start_server("expired", test::make_certificate(spec), nullptr, {});
  ASSERT_TRUE(server);
  auto peer = tls_connect_any_cert("127.0.0.1", server->port, 5);
  ASSERT_TRUE(peer) << peer.message();
  EXPECT_EQ(peer->protocol, "TLSv1_3");
  // rfind with position 0 tests for a prefix: 0 on a match, npos otherwise. The exact suite is
  // left open because it depends on what both sides negotiate.
  EXPECT_EQ(peer->cipher.rfind("TLS13_", 0), 0u) << peer->cipher;
  ASSERT_EQ(peer->chain.size(), 1u);
  EXPECT_EQ(peer->chain[0], server->leaf.der);

  auto info = ssl_info_from_peer(*peer);
  ASSERT_TRUE(info) << info.message();
  EXPECT_EQ(info->subject, "C=US, O=Expired Org, CN=expired.example");
  EXPECT_EQ(info->issuer, info->subject);
  EXPECT_EQ(info->subject_alt_names, (std::vector<std::string>{"DNS:expired.example", "IP:192.0.2.7"}));
  EXPECT_EQ(base64_decode(info->raw_certificate), server->leaf.der);
  // RFC 3339 times in the same offset sort as text in time order, since the year comes first.
  EXPECT_LT(info->valid_to, rfc3339_now());
  Json j = to_json(*info);
  // Two versions are listed although this handshake settled on TLS 1.3, so the field is not a copy
  // of peer->protocol.
  EXPECT_EQ(j["supported_protocols"], Json::parse(R"(["TLSv1.2", "TLSv1.3"])"));
  EXPECT_EQ(j["supported_ciphers"].size(), 3u);

  // The decoder's URL mode reaches the same server with and without a scheme.
  for (std::string url :
       {"127.0.0.1:" + std::to_string(server->port), "https://127.0.0.1:" + std::to_string(server->port) + "/x",
        "http://127.0.0.1:" + std::to_string(server->port)}) {
    auto r = fetch_url_certificate(url, 5);
    ASSERT_TRUE(r.certificate) << url << ": " << r.error.value_or("");
    EXPECT_EQ(r.certificate->expiration_status, "expired");
    EXPECT_EQ(r.certificate->subject.at("CN"), "expired.example");
  }
  auto& app = test::headless_app();
  auto via_command = test::invoke(
      app, "decode_x509_data",
      Json({{"dataType", "url"}, {"value", "127.0.0.1:" + std::to_string(server->port)}, {"timeoutSeconds", 5}})
          .dump());
  ASSERT_TRUE(via_command.ok);
  EXPECT_EQ(via_command.value["certificate"]["subject"]["O"], "Expired Org");
}

TEST(TlsInspection, ChainFromAnotherHostOverTls12) {
  CertSpec root;
  root.key = KeyKind::EcP256;
  root.ca = true;
  root.subject = {{"CN", "Test Root", 0}};
  auto root_cert = test::make_certificate(root);
  // Copying the root carries over its EC key kind and ca = true; the intermediate needs the latter
  // to issue the leaf.
  CertSpec mid = root;
  mid.subject = {{"CN", "Test Intermediate", 0}};
  auto mid_cert = test::make_certificate(mid, &root_cert);
  CertSpec leaf;
  leaf.subject = {{"CN", "other-host.example", 0}};
  leaf.sans = {{SanSpec::Dns, "other-host.example"}};
  auto server = start_server("chain", test::make_certificate(leaf, &mid_cert), &mid_cert, {"-tls1_2"});
  ASSERT_TRUE(server);
  auto peer = tls_connect_any_cert("127.0.0.1", server->port, 5);
  ASSERT_TRUE(peer) << peer.message();
  EXPECT_EQ(peer->protocol, "TLSv1_2");
  // In TLS 1.2 the suite names the server's key type. RSA here is the leaf's default key; the EC
  // keys belong to the two issuers.
  EXPECT_EQ(peer->cipher.rfind("TLS_ECDHE_RSA_WITH_", 0), 0u) << peer->cipher;
  // Two and not three: the root is never given to the server, so it cannot appear in the chain.
  // The leaf comes first.
  ASSERT_EQ(peer->chain.size(), 2u);
  EXPECT_EQ(peer->chain[0], server->leaf.der);
  EXPECT_EQ(peer->chain[1], server->chain_der);
  auto info = ssl_info_from_peer(*peer);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->issuer, "CN=Test Intermediate");
}

TEST(TlsInspection, FailuresBeforeAndDuringTheHandshake) {
  struct Case {
    std::string host;
    uint16_t port;
    // Compared with the whole message, including the 3 seconds the loop passes as its timeout.
    std::string start;
  } cases[] = {
      {"127.0.0.1:443", 443, "Invalid hostname: invalid dns name"},
      {"https://example.com", 443, "Invalid hostname: invalid dns name"},
      {"127.0.0.1", test::free_tcp_port(), "Failed to connect within 3 seconds: Connection refused"},
  };
  for (const auto& c : cases) {
    auto r = tls_connect_any_cert(c.host, c.port, 3);
    ASSERT_FALSE(r) << c.host;
    EXPECT_EQ(r.message(), c.start);
  }
  // A bracketed IPv6 literal is an address to connect to, not a bad name.
  auto v6 = fetch_url_certificate("https://[::1]:" + std::to_string(test::free_tcp_port()), 3);
  EXPECT_EQ(v6.error, "Failed to connect within 3 seconds: Connection refused");
  // A missing error becomes an empty string, for which rfind gives npos, so the check fails
  // cleanly instead of throwing.
  EXPECT_EQ(fetch_url_certificate("https://exa mple.com", 3).error.value_or("").rfind("Invalid URL: ", 0), 0u);

  // A server that only speaks TLS 1.1.
  CertSpec old;
  // OpenSSL 3 permits TLS 1.1 only at security level 0, hence the cipher string; a build without
  // TLS 1.1 gives null and the test is skipped.
  auto server =
      start_server("old", test::make_certificate(old), nullptr, {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"});
  if (!server) GTEST_SKIP() << "this openssl cannot serve TLS 1.1";
  auto r = tls_connect_any_cert("127.0.0.1", server->port, 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(),
            "Failed to complete handshake: the server offers no TLS version this check accepts (TLS 1.2 or later)");
  EXPECT_TRUE(test::is_plain_sentence(r.message(), {"alert", "protocol version", "unsupported protocol"}));

  auto& app = test::headless_app();
  // The command passes on the same sentence as the direct call; on failure `value` holds the
  // message.
  auto cmd = test::invoke(app, "get_ssl_info", R"({"hostname": "example.com:443"})");
  EXPECT_FALSE(cmd.ok);
  EXPECT_EQ(cmd.value, "Invalid hostname: invalid dns name");
}

}  // namespace
}  // namespace fw::nettools
