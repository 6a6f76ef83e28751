// Preparing a request before anything is sent (method, body, connection
// settings) and deciding how a response body is shown.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "apiclient/api_settings.hpp"
#include "apiclient/api_text.hpp"
#include "http/support/loopback_server.hpp"
#include "support/plain_sentence.hpp"
#include "support/test_support.hpp"

namespace fw::apiclient {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

template <class T>
std::string outcome(const Result<T>& r) {
  if (!r) return "!" + r.message();
  if constexpr (std::is_same_v<T, void>) {
    return "ok";
  } else {
    return *r;
  }
}

TEST(Preparation, Methods) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  get ", "GET"},
      {"purge", "PURGE"},
      {"\xC2\xA0post\t", "POST"},  // Unicode white space
      {"x-custom_1", "X-CUSTOM_1"},
      {"", "!Invalid method: "},
      {"   ", "!Invalid method:    "},
      {"GE T", "!Invalid method: GE T"},
      {"a/b", "!Invalid method: a/b"},
      {"g\xC3\xA9t", "!Invalid method: g\xC3\xA9t"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_http_method(c.in)), c.out) << c.in;
}

TEST(Preparation, Base64Bodies) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  aGVsbG8=\n", "hello"},
      {"", ""},
      {"AAEC/w==", std::string("\0\1\2\xff", 4)},
      {"aGVsbG8", "!The body is not valid Base64: Invalid input length."},
      {"aGVs\nbG8=", "!The body is not valid Base64: Invalid symbol 10, offset 4."},
      {"aGVsbG8=aGVs", "!The body is not valid Base64: Invalid padding."},
      {"a===", "!The body is not valid Base64: Invalid padding."},
      {"aGVsbG9=", "!The body is not valid Base64: Invalid last symbol 57, offset 6."},
      {"aGV-bG8=", "!The body is not valid Base64: Invalid symbol 45, offset 3."},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(decode_base64_body(c.in)), c.out) << c.in;
  for (const std::string& s : std::vector<std::string>{"", "a", "ab", "abc", std::string("\0\xff\x10", 3)})
    EXPECT_EQ(*decode_base64_body(base64_encode(s)), s);
}

TEST(Preparation, BodyParts) {
  auto dir = test::fresh_dir("parts");
  write_file(dir / "b.txt", "b");
  write_file(test::home() / "home-part.txt", "H");
  fs::create_symlink(dir / "b.txt", dir / "link");
  fs::create_directory(dir / "folder");
  write_file(dir / "big", std::string(11, 'x'));
  write_file(dir / "limit", std::string(10, 'x'));
  write_file(dir / "secret", "s");
  fs::permissions(dir / "secret", fs::perms::none);
  const std::string d = dir.string();

  using Parts = std::vector<BodyPart>;
  struct Case {
    Parts parts;
    std::string out;
  };
  const Case cases[] = {
      {{TextPart{"a"}, FilePart{d + "/b.txt"}, TextPart{"c"}}, "abc"},
      {{FilePart{"~/home-part.txt"}, FilePart{d + "/link"}}, "Hb"},
      {{FilePart{"~/folder-that-is-not-there"}}, "!Cannot read ~/folder-that-is-not-there: No such file or directory"},
      {{FilePart{d + "/folder"}}, "!" + d + "/folder is not a file."},
      {{FilePart{d + "/limit"}}, std::string(10, 'x')},
      {{FilePart{d + "/big"}}, "!" + d + "/big is larger than 0 MB."},
      {{TextPart{std::string(12, 'y')}}, "!The body is too large."},
      {{FilePart{d + "/limit"}, TextPart{"z"}, TextPart{"z"}}, "!The body is too large."},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(join_body_parts(c.parts, 10, 11)), c.out);
  if (::geteuid() != 0) {
    EXPECT_EQ(outcome(join_body_parts({FilePart{d + "/secret"}})), "!Cannot read " + d + "/secret: Permission denied");
  }
  EXPECT_EQ(outcome(join_body_parts({FilePart{"~/folder"}})), "!Cannot read ~/folder: No such file or directory");
  fs::create_directory(test::home() / "adir");
  EXPECT_EQ(outcome(join_body_parts({FilePart{"~/adir"}})), "!~/adir is not a file.");

  // The real per-file limit: checked from the size before anything is read.
  int fd = ::open((dir / "sparse").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_EQ(::ftruncate(fd, kMaxBodyFileBytes + 1), 0);
  ::close(fd);
  EXPECT_EQ(outcome(join_body_parts({FilePart{d + "/sparse"}})), "!" + d + "/sparse is larger than 256 MB.");
}

TEST(Preparation, PemFilesAndConnectionSettings) {
  const auto& pki = test::test_pki();
  auto dir = test::fresh_dir("pem");
  const std::string d = dir.string();
  write_file(dir / "cert.der", "\x30\x82 not pem");
  write_file(dir / "encrypted-in-cert.pem", read_file(pki.client_cert) + read_file(pki.client_key_encrypted));
  write_file(dir / "both.pem", read_file(pki.client_cert) + read_file(pki.client_key));
  write_file(dir / "mismatch.key", read_file(pki.server_key));
  const std::string broken_block = "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n";
  write_file(dir / "broken-cert.pem", broken_block + read_file(pki.client_key));
  write_file(dir / "broken-ca.pem", read_file(pki.ca_cert) + broken_block);
  write_file(dir / "broken.key", "-----BEGIN PRIVATE KEY-----\nMIIB////\n-----END PRIVATE KEY-----\n");

  EXPECT_EQ(outcome(read_pem_file("/nowhere/Client.PFX", "client certificate")),
            "!The client certificate is PKCS#12 (/nowhere/Client.PFX); give PEM files. Convert with: openssl pkcs12 "
            "-in /nowhere/Client.PFX -out client.pem -nodes");
  EXPECT_EQ(outcome(read_pem_file(d + "/none.pem", "client key")),
            "!Cannot read the client key " + d + "/none.pem: No such file or directory");
  EXPECT_EQ(outcome(read_pem_file(d + "/cert.der", "CA certificate")),
            "!The CA certificate " + d +
                "/cert.der is not PEM (no -----BEGIN line). DER files convert with openssl x509 -inform der.");

  struct Case {
    Connection connection;
    std::string out;
  };
  const std::string broken_cert =
      "a certificate in it is damaged or is not PEM text; give each certificate as a -----BEGIN CERTIFICATE----- "
      "block";
  const std::string not_a_proxy =
      "it is not a proxy address; write it as host:port or scheme://host:port, with any @ : / ? or # in a user name "
      "or password percent-encoded";
  const std::string encrypted =
      "!The client key is encrypted; decrypt it first: openssl pkey -in key.pem -out key-plain.pem";
  const Case cases[] = {
      {{"   ", " ", "", "", "localhost"}, "ok"},  // blanks count as unset; noProxy alone changes nothing
      {{pki.client_cert.string(), pki.client_key.string()}, "ok"},
      {{d + "/both.pem"}, "ok"},
      {{"", pki.client_key.string()}, "!A client key is set without a client certificate."},
      {{"  ", pki.client_key.string()}, "!A client key is set without a client certificate."},
      {{pki.client_cert.string(), pki.client_key_encrypted.string()}, encrypted},
      {{d + "/encrypted-in-cert.pem"}, encrypted},
      {{pki.client_cert.string()},
       "!The client certificate or key can't be used: no private key found in the PEM data"},
      {{pki.client_cert.string(), d + "/mismatch.key"},
       "!The client certificate or key can't be used: the private key does not match the certificate"},
      {{"", "", d + "/cert.der"},
       "!The CA certificate " + d +
           "/cert.der is not PEM (no -----BEGIN line). DER files convert with openssl x509 -inform der."},
      {{"", "", pki.client_key.string()}, "!The CA certificate can't be read: no certificate found in the PEM data"},
      {{d + "/broken-cert.pem"}, "!The client certificate or key can't be used: " + broken_cert},
      {{pki.client_cert.string(), d + "/broken.key"},
       "!The client certificate or key can't be used: its private key is damaged or is not an unencrypted PEM key; "
       "give the key as a -----BEGIN PRIVATE KEY----- block"},
      {{"", "", d + "/broken-ca.pem"}, "!The CA certificate can't be read: " + broken_cert},
      // The identity is reported before the roots and the proxy.
      {{"", pki.client_key.string(), d + "/cert.der", "ftp://x"}, "!A client key is set without a client certificate."},
      {{"", "", "", "ftp://user:hunter2@proxy:21"}, "!Invalid proxy ftp://proxy:21: unsupported proxy scheme `ftp`"},
      {{"", "", "", "bob:hunter2@proxy:99999"}, "!Invalid proxy proxy:99999: " + not_a_proxy},
      {{"", "", "", "http://alice:s3cr?et@proxy.invalid:8080/x"},
       "!Invalid proxy http://proxy.invalid:8080/x: " + not_a_proxy},
      {{"", "", "", "http://alice:s3cr/et@proxy.invalid:8080/x"},
       "!Invalid proxy http://proxy.invalid:8080/x: " + not_a_proxy},
      {{"", "", "", "alice:s3cr://et@proxy.invalid:8080"}, "!Invalid proxy proxy.invalid:8080: " + not_a_proxy},
      {{"", "", "", "proxy.invalid:80a"}, "!Invalid proxy proxy.invalid:80a: " + not_a_proxy},
  };
  // The TLS library's texts and the URL parser's words for the part it
  // stopped at.
  const std::vector<std::string> library_words = {"routines", "no start line", "bad base64",
                                                  "ASN1",     "invalid port",  "empty host"};
  for (const auto& c : cases) {
    http::ClientSettings s;
    const std::string answer = outcome(apply_connection_settings(s, c.connection));
    EXPECT_EQ(answer, c.out) << c.connection.clientCert;
    EXPECT_TRUE(test::is_plain_sentence(answer, library_words));
  }

  http::ClientSettings s;
  ASSERT_TRUE(apply_connection_settings(
      s, {pki.client_cert.string(), pki.client_key.string(), pki.ca_cert.string(), " 127.0.0.1:3128 ", " localhost "}));
  EXPECT_TRUE(s.identity);
  EXPECT_TRUE(s.extra_roots);
  ASSERT_TRUE(s.proxy);
  EXPECT_EQ(s.proxy->url, "http://127.0.0.1:3128/");
  EXPECT_EQ(s.proxy->no_proxy, "localhost");

  EXPECT_EQ(expand_home_path("~/x/y"), test::home() / "x/y");
  EXPECT_EQ(expand_home_path("~"), fs::path("~"));
  EXPECT_EQ(expand_home_path("a/~/b"), fs::path("a/~/b"));
}

TEST(BodyText, ContentTypes) {
  struct Case {
    std::optional<std::string> type;
    std::string bytes;
    bool text;
  };
  const Case cases[] = {
      {"application/vnd.api+json", "\xff\xfe", true},
      {"image/svg+xml", "", true},
      {"TEXT/HTML; charset=ISO-8859-1", "\xe9", true},
      {"application/x-ndjson", "", true},
      {"text/event-stream", "", true},
      {"application/octet-stream", "plain", false},
      {"image/png", "", false},
      {"application/pdf", "%PDF", false},
      {std::nullopt, "plain ascii", true},
      {std::nullopt, "\xff\xfe", false},
      {std::nullopt, "abc\xe2\x82", true},  // a character cut at the end
      {std::nullopt,
       "\xff"
       "bcdef",
       false},
      {std::nullopt, "\xe2\x82\xac", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_text_content_type(c.type ? std::optional<std::string_view>(*c.type) : std::nullopt, c.bytes), c.text)
        << c.type.value_or("(none)") << " " << c.bytes;
}

}  // namespace
}  // namespace fw::apiclient
