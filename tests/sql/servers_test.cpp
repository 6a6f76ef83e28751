// Remote servers: argument reading, validation, the statement batch, masking
// and the refusals. DuckDB's PostgreSQL and MySQL extensions cannot be loaded
// here, so an attach never reaches a server in these tests.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "sql/loopback_http.hpp"
#include "sql/sql_engine.hpp"
#include "sql/sql_servers.hpp"
#include "support/test_support.hpp"

namespace fw::sql {
namespace {

using fw::test::invoke;
using std::chrono::milliseconds;

// A valid PostgreSQL connection that tests change one field at a time. The order is kind, name,
// host, port, database, user, password, ssl; the host carries spaces to be trimmed, and the
// password is empty.
ServerConnection pg() {
  return ServerConnection{"postgres", "warehouse", " db.example.com ", 5432, "sales", "reader", "", "require"};
}

// An unexpected success turns into the word "accepted", so the comparison fails with readable text
// instead of asking a successful result for its message.
std::string refusal(const Result<ServerSql>& r) { return r.ok() ? "accepted" : r.message(); }

// Trimming comes before the checks, so spaces around a host are fine while one inside is refused,
// and text of blanks alone counts as empty. The no-break space (C2 A0) is treated the same way.
// Some literals are split because a "b" straight after a hex escape would be read as one more hex
// digit.
TEST(ServerFields, TrimmedAndRefusedCharacters) {
  struct Case {
    const char* value;
    bool required;
    // Holds the trimmed value when the field is accepted and the refusal sentence otherwise.
    const char* outcome;
  } cases[] = {
      {" host.example ", true, "host.example"},
      {"", true, "Host is required."},
      {" \t ", true, "Host is required."},
      {"", false, ""},
      {"two words", true, "Host cannot contain spaces, quotes, backslashes or '='."},
      {"a'b", true, "Host cannot contain spaces, quotes, backslashes or '='."},
      {"a\"b", true, "Host cannot contain spaces, quotes, backslashes or '='."},
      {"a\\b", true, "Host cannot contain spaces, quotes, backslashes or '='."},
      {"a=b", true, "Host cannot contain spaces, quotes, backslashes or '='."},
      {"a\tb", true, "Host cannot contain spaces, quotes, backslashes or '='."},
      {"a\x01"
       "b",
       true, "Host cannot contain spaces, quotes, backslashes or '='."},
      {"a\xc2\xa0"
       "b",
       true, "Host cannot contain spaces, quotes, backslashes or '='."},
      {"\xc2\xa0h\xc2\xa0", true, "h"},
  };
  for (const auto& c : cases) {
    auto r = validate_server_field("Host", c.value, c.required);
    EXPECT_EQ(r.ok() ? *r : r.message(), c.outcome) << c.value;
  }
}

TEST(ServerSql, BatchesAndConnectionTexts) {
  auto plain = remote_server_sql(pg(), "warehouse");
  ASSERT_TRUE(plain.ok()) << plain.message();
  EXPECT_EQ(plain->connection_text,
            "host=db.example.com port=5432 dbname=sales user=reader sslmode=require connect_timeout=10");
  // With an empty password no secret is created, but one left under this name is still dropped.
  // The detach comes first so that the alias is free for the ATTACH.
  EXPECT_EQ(
      plain->batch,
      "DETACH DATABASE IF EXISTS \"warehouse\"; DROP TEMPORARY SECRET IF EXISTS \"fennowick_server_warehouse\";\n"
      "             ATTACH 'host=db.example.com port=5432 dbname=sales user=reader sslmode=require connect_timeout=10' "
      "AS \"warehouse\" (TYPE postgres, READ_ONLY);");

  ServerConnection my{"mysql", "shop", "10.0.0.9", 3306, "", "app", "it's", "verify_identity"};
  // The alias and the secret name come from the second argument; the connection's own name,
  // "shop", appears nowhere in the batch.
  auto secret = remote_server_sql(my, "we\"rd");
  ASSERT_TRUE(secret.ok()) << secret.message();
  // For MySQL an empty database is left out of the text instead of being refused. The password is
  // not in this text; it goes into the secret.
  EXPECT_EQ(secret->connection_text, "host=10.0.0.9 port=3306 user=app ssl_mode=verify_identity");
  // Two kinds of quoting meet here: the double quote in the name is doubled inside identifiers,
  // and the apostrophe in the password is doubled inside the string literal.
  EXPECT_EQ(
      secret->batch,
      "DETACH DATABASE IF EXISTS \"we\"\"rd\";\n"
      "             CREATE OR REPLACE TEMPORARY SECRET \"fennowick_server_we\"\"rd\" (TYPE mysql, PASSWORD 'it''s');\n"
      "             ATTACH 'host=10.0.0.9 port=3306 user=app ssl_mode=verify_identity' AS \"we\"\"rd\" "
      "(TYPE mysql, SECRET \"fennowick_server_we\"\"rd\", READ_ONLY);");
  my.database = "orders";
  EXPECT_EQ(remote_server_sql(my, "x")->connection_text,
            "host=10.0.0.9 port=3306 database=orders user=app ssl_mode=verify_identity");
}

TEST(ServerSql, RefusalsInTheirOrder) {
  ServerConnection s = pg();
  // Each step repairs the field just refused and leaves a later one bad, which pins the order of
  // checks: host, database, user, port, SSL mode. Here host and database are both wrong and the
  // host is reported.
  s.host = "bad host";
  s.database = "";
  EXPECT_EQ(refusal(remote_server_sql(s, "n")), "Host cannot contain spaces, quotes, backslashes or '='.");
  s.host = "h";
  EXPECT_EQ(refusal(remote_server_sql(s, "n")), "Database is required.");
  s.database = "d";
  s.user = " ";
  EXPECT_EQ(refusal(remote_server_sql(s, "n")), "User is required.");
  s.user = "u";
  s.port = 0;
  EXPECT_EQ(refusal(remote_server_sql(s, "n")), "Port must be between 1 and 65535.");
  s.port = 1;
  // The accepted modes depend on the server type: this one passed for MySQL in the test above and
  // is unknown to PostgreSQL.
  s.ssl = "verify_identity";
  EXPECT_EQ(refusal(remote_server_sql(s, "n")), "Unknown SSL mode: verify_identity");
  s.kind = "mysql";
  s.ssl = "verify-full";
  // An empty database does not stop a MySQL connection, so the check gets as far as the SSL mode.
  s.database = "";
  EXPECT_EQ(refusal(remote_server_sql(s, "n")), "Unknown SSL mode: verify-full");
  // The SSL mode is still a bad one at this point, yet the unknown type is what gets reported.
  s.kind = "oracle";
  EXPECT_EQ(refusal(remote_server_sql(s, "n")), "Unknown server type: oracle");
}

TEST(ServerMasking, RawAndQuoteDoubledPasswords) {
  ServerConnection s = pg();
  s.password = "pa'ss";
  EXPECT_EQ(masked_connection_text("no secret here", s), "no secret here");
  // The password is masked both as typed and with its apostrophe doubled, the form it takes inside
  // an SQL literal. The quotes around the literal stay.
  EXPECT_EQ(masked_connection_text("said pa'ss and 'pa''ss'", s), "said •••• and '••••'");
  s.password = "";
  // An empty password must leave the text alone, since an empty search text would match at every
  // position.
  EXPECT_EQ(masked_connection_text("pa'ss", s), "pa'ss");

  // DuckDB echoes the statement, with the password as it stands in the
  // literal, in the context of many errors.
  auto engine = Engine::open_in_memory();
  s.password = "Tr0ub'4dor";
  auto broken =
      execute_batch((*engine)->connection(), "SELECT " + sql_string_literal(s.password) + " FROM missing_table");
  ASSERT_FALSE(broken.ok());
  // This makes sure the error really repeats the password; without it the masking checks below
  // could pass on a text that never held one.
  ASSERT_NE(broken.message().find("Tr0ub''4dor"), std::string::npos) << broken.message();
  std::string masked = masked_connection_text(broken.message(), s);
  // Looking only for the part before the apostrophe also catches a password that was masked in
  // part.
  EXPECT_EQ(masked.find("Tr0ub"), std::string::npos) << masked;
  EXPECT_NE(masked.find("'••••'"), std::string::npos) << masked;
}

TEST(ServerCommands, ExtensionRefusalComesFirst) {
  auto& app = fw::test::headless_app();
  // Host, port, database, user and SSL mode are all wrong here, and still the missing extension is
  // what gets reported.
  auto pg_test = invoke(
      app, "sql_test_server",
      R"({"connection":{"kind":"postgres","name":"main","host":"bad host","port":0,"database":"","user":"","password":"x","ssl":"nope"}})");
  EXPECT_EQ(pg_test.value, "PostgreSQL support is not loaded: the postgres extension (postgres_scanner) is needed.");
  // A connection may also be given as an array of its eight values in field order.
  auto my_attach =
      invoke(app, "sql_attach_server", R"({"connection":["mysql","memory","h",3306,"","u","","disabled"]})");
  EXPECT_EQ(my_attach.value, "MySQL support is not loaded: the mysql extension (mysql_scanner) is needed.");
  // Server types are matched with their case, and an unknown type is refused before any extension
  // is asked for.
  auto other = invoke(
      app, "sql_attach_server",
      R"({"connection":{"kind":"Postgres","name":"n","host":"h","port":1,"database":"d","user":"u","password":"","ssl":"disable"}})");
  EXPECT_EQ(other.value, "Unknown server type: Postgres");
}

// These refusals come from reading the JSON, ahead of the extension check that a readable
// "postgres" connection would meet. A port of 70000 does not fit in 16 bits, a repeated field is
// an error rather than last one wins, and an array must have exactly eight elements.
TEST(ServerCommands, ArgumentReading) {
  auto& app = fw::test::headless_app();
  struct Case {
    const char* connection;
    const char* sentence;
  } cases[] = {
      {R"({"kind":"postgres","name":"n","host":"h","port":70000,"database":"d","user":"u","password":"","ssl":"disable"})",
       "invalid args `connection` for command `sql_test_server`: invalid value: integer `70000`, expected u16"},
      {R"({"kind":"postgres","name":"n","host":"h","port":1,"database":"d","user":"u","password":""})",
       "invalid args `connection` for command `sql_test_server`: missing field `ssl`"},
      {R"({"kind":"postgres","kind":"mysql","name":"n","host":"h","port":1,"database":"d","user":"u","password":"","ssl":"x"})",
       "invalid args `connection` for command `sql_test_server`: duplicate field `kind`"},
      {R"(["postgres","n","h",1,"d","u",""])",
       "invalid args `connection` for command `sql_test_server`: invalid length 7, expected struct ServerConnection "
       "with 8 elements"},
      {R"(["postgres","n","h",1,"d","u","","x","extra"])",
       "invalid args `connection` for command `sql_test_server`: invalid length 9, expected struct ServerConnection "
       "with 8 elements"},
      {R"("postgres://h")",
       "invalid args `connection` for command `sql_test_server`: invalid type: string \"postgres://h\", expected "
       "struct ServerConnection"},
  };
  for (const auto& c : cases) {
    auto out = invoke(app, "sql_test_server", std::string(R"({"connection":)") + c.connection + "}");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.value, c.sentence) << c.connection;
  }
}

// A listener that accepts and then speaks first, as a MySQL server does.
class Greeter {
 public:
  // Port 0 lets the system pick a free port, which getsockname then reads back. Listening starts
  // before the thread does, so a client can connect even if accept has not been reached yet.
  Greeter() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(fd_, 4);
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Serves a single connection: nine bytes, one 0x0a and eight letters, then a pause of 100 ms
    // before closing. MSG_NOSIGNAL keeps a client that has already left from ending the process
    // with SIGPIPE.
    thread_ = std::thread([this] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c >= 0) {
        ::send(c,
               "\x0a"
               "greeting",
               9, MSG_NOSIGNAL);
        ::usleep(100'000);
        ::close(c);
      }
    });
  }
  // The join must come before the close because the thread is using the socket. It returns only
  // after a client has connected, so each Greeter needs one connection.
  ~Greeter() {
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

TEST(MysqlProbe, AnUnresponsiveServerCannotHoldTheEngine) {
  // Accepts the connection and never says a word.
  fw::test::LoopbackHttpServer silent([](const fw::test::HttpRequest&) { return std::string(); });
  // The server never answers: only the limit ends the probe.
  Status quiet = probe_mysql_server("127.0.0.1", silent.port(), milliseconds(400));
  // The limit of 400 ms is worded as 1 seconds in the message.
  EXPECT_EQ(quiet.message(),
            "The MySQL server at 127.0.0.1:" + std::to_string(silent.port()) + " did not answer within 1 seconds.");

  Greeter greeter;
  // The greeting is no real MySQL handshake, so it is enough for the probe that the server speaks
  // first.
  EXPECT_TRUE(probe_mysql_server("127.0.0.1", greeter.port(), milliseconds(2000)).ok());

  // A refused connection fails just as fast in DuckDB, which reports it.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  // Binding and then closing the socket yields a port number with no listener behind it, so
  // connecting to it is refused.
  uint16_t closed_port = ntohs(a.sin_port);
  ::close(probe);
  EXPECT_TRUE(probe_mysql_server("127.0.0.1", closed_port, milliseconds(2000)).ok());
  // "localhost" is the client's local socket, not probed.
  EXPECT_TRUE(probe_mysql_server("LocalHost", silent.port(), milliseconds(100)).ok());
}

}  // namespace
}  // namespace fw::sql
