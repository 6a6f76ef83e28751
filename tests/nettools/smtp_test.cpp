// The SMTP tool against aiosmtpd on loopback: plain, STARTTLS and implicit
// TLS servers, logins, the message as received, and the rules that keep the
// password off unencrypted connections and out of every sentence.
#include "nettools/smtp_test.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/base64.hpp"
#include "http/support/loopback_server.hpp"  // test_pki
#include "nettools/nettools_test_util.hpp"
#include "support/plain_sentence.hpp"
#include "support/test_support.hpp"

namespace fw::nettools {
namespace {

using Json = nlohmann::json;

// A peer is one Python SMTP server run for a test. start_peer() fills it in, the test talks to it
// through port, and events() then reads back what the server wrote to the record file. The program
// handle is owned here, so it lives and is destroyed with the peer.
struct SmtpPeer {
  uint16_t port = 0;
  std::filesystem::path record;
  std::unique_ptr<test::BackgroundProgram> program;

  // Reads the file afresh on each call, so a later call also sees events recorded since the last
  // one. Lines come out in file order, which makes back() the newest event. Text after the last
  // newline is left out, so a half-written line is not parsed.
  std::vector<Json> events() const {
    std::vector<Json> out;
    std::string text = test::read_all(record);
    size_t start = 0;
    // For the text "{}\n{}\n", start is 0 and nl is 2, then start is 3 and nl is 5, then start is
    // 6 and the search ends the loop.
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      out.push_back(Json::parse(text.substr(start, nl - start)));
    return out;
  }
};

// Returns null when the server's port does not open in time, so callers assert on the pointer
// before they use it. The reply argument is the server's answer to a message, and extra holds
// further options for the script.
std::unique_ptr<SmtpPeer> start_peer(const std::string& mode, bool auth, const std::string& reply = "250 OK",
                                     const std::vector<std::string>& extra = {}) {
  auto p = std::make_unique<SmtpPeer>();
  auto dir = test::fresh_dir("smtp-" + mode);
  p->port = test::free_tcp_port();
  p->record = dir / "record.jsonl";
  // The file exists before the server starts, so events() gives an empty list, and not a failed
  // read, when the server has recorded nothing.
  test::write_all(p->record, "");
  const auto& pki = test::test_pki();
  // Without the variable the script path is relative, so the tests must then run from the root of
  // the source tree.
  const char* src = std::getenv("FENNOWICK_SOURCE_DIR");
  std::string script = std::string(src ? src : ".") + "/tests/nettools/smtp_peer.py";
  // Each value is an element of its own, which keeps a reply with blanks, such as "552 5.3.4
  // Message too big", in one piece.
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   script,
                                   "--port",
                                   std::to_string(p->port),
                                   "--mode",
                                   mode,
                                   "--cert",
                                   pki.server_cert.string(),
                                   "--key",
                                   pki.server_key.string(),
                                   "--record",
                                   p->record.string(),
                                   "--reply",
                                   reply};
  // The login tests must use exactly this pair to succeed. Without auth the script is given no
  // login at all.
  if (auth) argv.insert(argv.end(), {"--user", "ana", "--password", "s3cret-pass"});
  argv.insert(argv.end(), extra.begin(), extra.end());
  p->program = std::make_unique<test::BackgroundProgram>(argv, dir / "peer.log");
  // The interpreter needs time to start, so without this wait the first connection could be
  // refused before the server listens. The "refuse" mode passes the wait too, because it turns
  // clients away in its greeting, after the connection is made.
  if (!test::wait_for_tcp(p->port)) return nullptr;
  return p;
}

// The defaults leave the user name and password empty, which means no login. The last value is the
// time limit in milliseconds.
SMTPConfig config(uint16_t port, const std::string& security, const std::string& user = "",
                  const std::string& password = "") {
  return SMTPConfig{"127.0.0.1", port, security, user, password, 5000};
}

// A valid message that each test takes as its own copy and changes where it needs to.
EmailConfig email() {
  EmailConfig e;
  e.from = "sender@example.com";
  // The blank entry gets no delivery, yet it stays in the result's accepted list;
  // SendsTheMessageAsBuilt checks both.
  e.to = {"to@example.com", " "};
  e.cc = {"cc@example.com"};
  e.bcc = {"hidden@example.com"};
  e.subject = "Test message";
  e.body = "Hello\nworld";
  return e;
}

// The servers' certificate is signed by the tests' own CA; trust it the
// standard OpenSSL way for this process.
class SmtpTest : public ::testing::Test {
 protected:
  // Runs before each test and overwrites any value already there, so each test begins with the CA
  // that signed the servers' certificate.
  void SetUp() override { ::setenv("SSL_CERT_FILE", test::test_pki().ca_cert.c_str(), 1); }
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }
};

TEST_F(SmtpTest, ConnectionTestsForEachSecurity) {
  auto plain = start_peer("plain", false);
  auto starttls = start_peer("starttls", false);
  auto implicit = start_peer("ssl", false);
  // Stops the test here, since the lines below dereference all three pointers.
  ASSERT_TRUE(plain && starttls && implicit) << "aiosmtpd did not start";

  auto r = test_smtp_connection(config(plain->port, "NONE"));
  EXPECT_TRUE(r.success) << r.message << " " << r.details.value_or("");
  EXPECT_EQ(r.message, "Successfully connected to 127.0.0.1:" + std::to_string(plain->port));
  EXPECT_EQ(r.details, "Security: NONE, Authentication: None");
  EXPECT_EQ(r.server_name, "127.0.0.1");
  EXPECT_TRUE(r.duration);

  auto s = test_smtp_connection(config(starttls->port, "STARTTLS"));
  EXPECT_TRUE(s.success) << s.details.value_or("");
  auto i = test_smtp_connection(config(implicit->port, "SSL"));
  EXPECT_TRUE(i.success) << i.details.value_or("");

  // A user name without a password makes no login but reads "Enabled".
  auto half = test_smtp_connection(config(plain->port, "NONE", "ana", ""));
  EXPECT_TRUE(half.success);
  EXPECT_EQ(half.details, "Security: NONE, Authentication: Enabled");

  // STARTTLS required but not offered: no connection.
  auto missing = test_smtp_connection(config(plain->port, "STARTTLS"));
  EXPECT_FALSE(missing.success);
  EXPECT_EQ(missing.message, "Connection failed");
  // The general message stays the same for these failures; the cause and the advice stand in the
  // details.
  EXPECT_EQ(missing.details, "Error: the server does not offer STARTTLS. Choose SSL or no security for this server.");

  // A server certificate the trust store does not know.
  ::setenv("SSL_CERT_FILE", test::test_pki().other_ca_cert.c_str(), 1);
  // This same server passed above with the right CA. For it to fail now, the trust file has to be
  // read anew for each check and not kept from the first one.
  auto untrusted = test_smtp_connection(config(implicit->port, "SSL"));
  EXPECT_FALSE(untrusted.success);
  EXPECT_EQ(untrusted.message, "Connection failed");
  EXPECT_EQ(untrusted.details,
            "Error: the server's certificate is not trusted for this host. Check the host name, or the server's "
            "certificate.");
  // Nothing refused is told in the client library's words.
  std::vector<std::string> curl_texts;
  // Code 0 means success and CURL_LAST only marks the end of the list, so the loop collects the
  // text of each code in between.
  for (int code = 1; code < CURL_LAST; ++code) curl_texts.emplace_back(curl_easy_strerror(static_cast<CURLcode>(code)));
  for (const auto& failed : {missing, untrusted}) EXPECT_TRUE(test::is_plain_sentence(*failed.details, curl_texts));

  // Parsing the text again compares values without regard to the order of keys. The greeting and
  // capabilities must be present as null; a result that left them out would not be equal.
  Json j = Json::parse(to_json(r).dump());
  EXPECT_EQ(j["serverInfo"], Json::parse(R"({"greeting": null, "capabilities": null, "serverName": "127.0.0.1"})"));
}

TEST_F(SmtpTest, PasswordOnlyOverTlsUnlessPlainWasChosen) {
  auto plain = start_peer("plain", true);
  auto starttls = start_peer("starttls", true);
  ASSERT_TRUE(plain && starttls);

  auto tls = test_smtp_connection(config(starttls->port, "STARTTLS", "ana", "s3cret-pass"));
  EXPECT_TRUE(tls.success) << tls.details.value_or("");
  auto events = starttls->events();
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) EXPECT_TRUE(e["tls"].get<bool>()) << e.dump();

  // STARTTLS chosen, server without it: the password never leaves.
  auto refused = test_smtp_connection(config(plain->port, "STARTTLS", "ana", "s3cret-pass"));
  EXPECT_FALSE(refused.success);
  // The server recorded nothing, so the client gave up before any login.
  EXPECT_TRUE(plain->events().empty());

  // "NONE" is the explicit choice of a plain connection.
  auto clear = test_smtp_connection(config(plain->port, "NONE", "ana", "s3cret-pass"));
  EXPECT_TRUE(clear.success) << clear.details.value_or("");
  // The same server does record this login, which shows that the empty list above was not due to a
  // server that records nothing.
  ASSERT_FALSE(plain->events().empty());
  EXPECT_FALSE(plain->events().back()["tls"].get<bool>());

  // A wrong password: a failed result whose sentences never hold it.
  auto wrong = test_smtp_connection(config(starttls->port, "STARTTLS", "ana", "wrong-password-123"));
  EXPECT_FALSE(wrong.success);
  EXPECT_EQ(wrong.message, "Connection failed");
  EXPECT_EQ(wrong.details, "Error: the server refused the user name or password. Check them and try again.");
  // The whole result is searched, so the password is found in whichever field it might appear.
  std::string all = to_json(wrong).dump();
  EXPECT_EQ(all.find("wrong-password-123"), std::string::npos) << all;
}

// A login asked for on a connection where the server offers none was never
// checked: the test fails instead of reporting success.
TEST_F(SmtpTest, ALoginTheServerDoesNotOfferFailsTheTest) {
  // With this option the server offers a login only once TLS is on. One server thus serves both
  // halves of the test: "NONE" finds no login, while "STARTTLS" finds one.
  auto after_tls = start_peer("starttls", true, "250 OK", {"--auth-only-after-tls"});
  // Encrypted but started without a login, so here the lack of a login cannot be blamed on a plain
  // connection.
  auto implicit = start_peer("ssl", false);
  ASSERT_TRUE(after_tls && implicit);

  // The credentials are wrong on purpose: a success here would mean that nobody had checked them.
  auto plain = test_smtp_connection(config(after_tls->port, "NONE", "user", "wrong"));
  EXPECT_FALSE(plain.success);
  EXPECT_EQ(plain.message, "Connection failed");
  EXPECT_EQ(plain.details,
            "Error: the server offers no login on an unencrypted connection, so the user name and password were not "
            "checked. Choose STARTTLS or SSL for this server.");
  EXPECT_TRUE(after_tls->events().empty()) << "no login may have been tried";

  auto no_auth = test_smtp_connection(config(implicit->port, "SSL", "user", "wrong"));
  EXPECT_FALSE(no_auth.success);
  // This connection is already encrypted, so the advice differs from the one above and does not
  // send the user to STARTTLS or SSL.
  EXPECT_EQ(no_auth.details,
            "Error: the server offers no login, so the user name and password were not checked. Check the security "
            "setting, or leave the user name and password empty if the server needs no login.");

  // Where the login is offered, it is made and checked.
  auto secure = test_smtp_connection(config(after_tls->port, "STARTTLS", "ana", "s3cret-pass"));
  EXPECT_TRUE(secure.success) << secure.details.value_or("");
  // Once a login is offered, a wrong password is reported as refused and no longer as unchecked.
  auto wrong = test_smtp_connection(config(after_tls->port, "STARTTLS", "ana", "wrong"));
  EXPECT_EQ(wrong.details, "Error: the server refused the user name or password. Check them and try again.");
}

// A refusal is told as the server gave it: what was refused, the reply code
// and the server's text.
TEST_F(SmtpTest, RefusalsQuoteTheServersReply) {
  // The first four fields go to start_peer() in this order, and message is the exact sentence
  // expected. The cases refuse at different stages: recipient, sender, message and greeting. In
  // the third, the server wants a login but the client has none, so the 530 reply comes at the
  // sender.
  struct Case {
    std::string mode;
    bool auth;
    std::string data_reply;
    std::vector<std::string> extra;
    std::string message;
  } cases[] = {
      {"plain",
       false,
       "250 OK",
       {"--rcpt-reply", "550 5.1.1 No such user"},
       "Failed to send email: the server refused the recipient to@example.com: 550 5.1.1 No such user"},
      {"plain",
       false,
       "250 OK",
       {"--mail-reply", "550 5.7.1 Sender blocked"},
       "Failed to send email: the server refused the sender: 550 5.7.1 Sender blocked"},
      {"plain",
       true,
       "250 OK",
       {},
       "Failed to send email: the server refused the sender: 530 5.7.0 Authentication required"},
      {"plain",
       false,
       "552 5.3.4 Message too big",
       {},
       "Failed to send email: the server refused the message: 552 5.3.4 Message too big"},
      {"refuse",
       false,
       "250 OK",
       {"--greeting", "554 5.3.2 No service here"},
       "Failed to send email: the server refused the connection: 554 5.3.2 No service here"},
  };
  // Each case gets a server of its own, which goes away at the end of its round.
  for (const auto& c : cases) {
    auto peer = start_peer(c.mode, c.auth, c.data_reply, c.extra);
    ASSERT_TRUE(peer) << c.message;
    auto r = send_test_email(config(peer->port, "NONE"), email());
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, c.message);
    // Holds for the 552 case too, where the recipients were taken and only the message was
    // refused.
    EXPECT_FALSE(r.accepted);
  }
  auto greeting = start_peer("refuse", false, "250 OK", {"--greeting", "554 5.3.2 No service here"});
  ASSERT_TRUE(greeting);
  // The connection check quotes the same reply as the send, but puts it in the details under a
  // general message.
  auto t = test_smtp_connection(config(greeting->port, "NONE"));
  EXPECT_EQ(t.message, "Connection failed");
  EXPECT_EQ(t.details, "Error: the server refused the connection: 554 5.3.2 No service here");
}

// The server's text is outside bytes: one line, bounded, and never the
// password, even when the server echoes the login.
TEST_F(SmtpTest, AQuotedReplyIsOneBoundedLineWithoutThePassword) {
  // The length must be given because the text starts with a NUL and would otherwise be read as
  // empty. It counts a NUL, "ana", a NUL and "s3cret-pass": 1 + 3 + 1 + 11 = 16. This is the form
  // in which AUTH PLAIN carries a login.
  const std::string plain64 = base64_encode(std::string("\0ana\0s3cret-pass", 16));
  // The bytes 0x01 and 0x1b test the removal of control characters, and the 600 letters alone are
  // longer than the limit checked below.
  const std::string reply = "550 5.7.1 you said {password} and AUTH PLAIN {plain}\x01\x1b[31m " + std::string(600, 'x');
  auto peer = start_peer("plain", true, "250 OK", {"--mail-reply", reply});
  ASSERT_TRUE(peer);
  auto r = send_test_email(config(peer->port, "NONE", "ana", "s3cret-pass"), email());
  EXPECT_FALSE(r.success);
  EXPECT_TRUE(r.message.starts_with("Failed to send email: the server refused the sender: 550 5.7.1 you said "))
      << r.message;
  EXPECT_EQ(r.message.find("s3cret-pass"), std::string::npos) << r.message;
  EXPECT_EQ(r.message.find(plain64), std::string::npos) << r.message;
  // The cast matters: the bytes of the closing ellipsis are above 0x7f and would be negative where
  // char is signed, failing the check. A line break (0x0a) or an escape (0x1b) fails it as
  // intended.
  for (char ch : r.message) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << r.message;
  // The size is in bytes and covers the whole message, with its opening words and the three bytes
  // of the ellipsis.
  EXPECT_LT(r.message.size(), 320u) << r.message;
  EXPECT_TRUE(r.message.ends_with("\u2026")) << r.message;
}

TEST_F(SmtpTest, SendsTheMessageAsBuilt) {
  auto peer = start_peer("starttls", true, "250 2.0.0 Ok: queued as id=XYZ123");
  ASSERT_TRUE(peer);
  auto e = email();
  auto r = send_test_email(config(peer->port, "STARTTLS", "ana", "s3cret-pass"), e);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.message, "Email sent successfully");
  // Only the code and the blank after it are cut from "250 2.0.0 Ok: queued as id=XYZ123"; the
  // rest is kept as it came.
  EXPECT_EQ(r.message_id, "2.0.0 Ok: queued as id=XYZ123");
  // The list repeats the To field as entered, blank entry included, and names neither Cc nor Bcc.
  EXPECT_EQ(r.accepted, (std::vector<std::string>{"to@example.com", " "}));
  Json j = Json::parse(to_json(r).dump());
  EXPECT_EQ(j["recipients"]["rejected"], Json::array());

  // The record also holds login events, so the message is picked by its kind. The value stays null
  // if no message arrived.
  Json data;
  for (const auto& ev : peer->events())
    if (ev["event"] == "data") data = ev;
  ASSERT_FALSE(data.is_null());
  EXPECT_TRUE(data["tls"].get<bool>());
  EXPECT_EQ(data["mail_from"], "sender@example.com");
  // The envelope lists To, Cc and Bcc in that order, without the blank entry.
  EXPECT_EQ(data["rcpt_tos"], Json::parse(R"(["to@example.com", "cc@example.com", "hidden@example.com"])"));
  const std::string content = data["content"];
  EXPECT_NE(content.find("To: to@example.com\r\n"), std::string::npos) << content;
  EXPECT_NE(content.find("Cc: cc@example.com\r\n"), std::string::npos);
  // The hidden recipient is in the envelope only; naming it anywhere in the content would show it
  // to the others.
  EXPECT_EQ(content.find("hidden@example.com"), std::string::npos);
  EXPECT_NE(content.find("Subject: Test message\r\n"), std::string::npos);
  // The first empty line ends the headers. The single "\n" of the body has become "\r\n", and the
  // last line is ended as well.
  EXPECT_NE(content.find("\r\n\r\nHello\r\nworld\r\n"), std::string::npos);

  e.htmlBody = "<b>Hello</b>";
  auto html = send_test_email(config(peer->port, "STARTTLS", "ana", "s3cret-pass"), e);
  ASSERT_TRUE(html.success) << html.message;
  const std::string last = peer->events().back()["content"];
  size_t text_part = last.find("Content-Type: text/plain; charset=utf-8");
  size_t html_part = last.find("Content-Type: text/html; charset=utf-8");
  ASSERT_NE(text_part, std::string::npos) << last;
  ASSERT_NE(html_part, std::string::npos);
  // In mail with alternative parts, readers show the last one they can handle, so the HTML must
  // follow the plain text.
  EXPECT_LT(text_part, html_part);
}

TEST_F(SmtpTest, InputRefusalsAndTimeLimits) {
  auto e = email();
  struct Case {
    // Edits fresh copies of the settings and the message, so no case sees the change of another.
    std::function<void(SMTPConfig&, EmailConfig&)> change;
    std::string message;
  } cases[] = {
      {[](auto&, auto& m) { m.from = "   "; }, "From address is required"},
      {[](auto&, auto& m) { m.from = "not an address"; }, "Invalid from address"},
      {[](auto&, auto& m) { m.to.clear(); }, "At least one recipient is required"},
      {[](auto&, auto& m) { m.cc = {"nobody"}; }, "Invalid CC address: Invalid email address: nobody"},
      {[](auto&, auto& m) { m.bcc = {"x@"}; }, "Invalid BCC address: Invalid email address: x@"},
      {[](auto&, auto& m) {
         // The list is not empty, so it passes the check for at least one recipient. The blank
         // entry is then dropped, and with Cc and Bcc cleared no destination is left, which gives
         // a different message.
         m.to = {" "};
         m.cc.clear();
         m.bcc.clear();
       },
       "Failed to build email message: missing destination address"},
      {[](auto& s, auto&) { s.security = "starttls"; }, "Failed to create SMTP transport: Invalid security type"},
      {[](auto& s, auto&) { s.host = "mail.example.com/evil"; }, "Failed to create SMTP transport: invalid dns name"},
  };
  for (const auto& c : cases) {
    // No server is started for these cases. The exact messages show that the input was refused,
    // and not that a connection to port 1 failed.
    SMTPConfig s = config(1, "NONE");
    EmailConfig m = e;
    c.change(s, m);
    auto r = send_test_email(s, m);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, c.message);
  }

  auto empty = test_smtp_connection(SMTPConfig{"", 25, "NONE", "", "", 1000});
  EXPECT_EQ(empty.message, "SMTP host is required");
  EXPECT_FALSE(empty.details);
  // No check was begun, so there is no time to report.
  EXPECT_FALSE(empty.duration);
  auto zero = test_smtp_connection(config(0, "NONE"));
  EXPECT_EQ(zero.message, "Invalid port number");
  EXPECT_EQ(zero.details, "Port must be between 1 and 65535");
  // Security names are matched by case: "STARTTLS" is accepted, "starttls" is not.
  auto lower = test_smtp_connection(config(25, "starttls"));
  EXPECT_EQ(lower.message, "Failed to create SMTP transport");
  EXPECT_EQ(lower.details, "Error: Invalid security type");

  // A server that accepts the connection but never greets.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the system picks a free one; getsockname() below tells which.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 4);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  // The system completes connections to a listening socket by itself. The client therefore
  // connects although accept() is never called, and then waits for a greeting.
  SMTPConfig quiet = config(ntohs(a.sin_port), "NONE");
  quiet.timeout = 400;
  // The listener never greets: only the limit ends the check.
  auto t = test_smtp_connection(quiet);
  ::close(fd);
  EXPECT_FALSE(t.success);
  EXPECT_EQ(t.message, "Connection timeout");
  // The details name the limit that was set and not the time measured.
  EXPECT_EQ(t.details, "Timeout after 400ms");
}

TEST_F(SmtpTest, ArgumentRecordsThroughTheDispatcher) {
  auto& app = test::headless_app();
  // Many JSON parsers silently keep the last of two equal keys, which here would connect to "b".
  // The call must be refused instead.
  auto dup = test::invoke(app, "test_smtp_connection",
                          R"({"config": {"host": "a", "host": "b", "port": 25, "security": "NONE", "username": "",
                              "password": "", "timeout": 10}})");
  EXPECT_FALSE(dup.ok);
  EXPECT_NE(dup.value.get<std::string>().find("duplicate field `host`"), std::string::npos) << dup.value;
  auto missing = test::invoke(app, "test_smtp_connection", R"({"config": {"host": "", "port": 25}})");
  EXPECT_FALSE(missing.ok);
  // Several fields are missing; the message must name the security field.
  EXPECT_NE(missing.value.get<std::string>().find("missing field `security`"), std::string::npos) << missing.value;
  // A record may also be given as a list, with its values in field order. The call itself is ok,
  // since the arguments could be read; the empty host shows up as a failed check inside the value.
  auto array = test::invoke(app, "test_smtp_connection", R"({"config": ["", 25, "NONE", "", "", 10]})");
  ASSERT_TRUE(array.ok) << array.value;
  EXPECT_EQ(array.value["message"], "SMTP host is required");
}

}  // namespace
}  // namespace fw::nettools
