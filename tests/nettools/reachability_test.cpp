// The TCP check, ping and the DNS lookup against loopback peers: listening
// and closed ports, ICMP echo to the loopback addresses, dnsmasq with its
// own records, and small UDP peers that answer late, wrongly or never.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "nettools/connectivity_check.hpp"
#include "nettools/dns_codec.hpp"
#include "nettools/linux/icmp_echo.hpp"
#include "nettools/nettools_test_util.hpp"
#include "support/plain_sentence.hpp"
#include "support/test_support.hpp"

namespace fw::nettools {
namespace {

struct Listener {
  int fd = -1;
  uint16_t port = 0;
  explicit Listener(int family = AF_INET) {
    fd = ::socket(family, SOCK_STREAM, 0);
    sockaddr_storage a{};
    socklen_t len;
    if (family == AF_INET) {
      auto& v4 = reinterpret_cast<sockaddr_in&>(a);
      v4.sin_family = AF_INET;
      v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof v4;
    } else {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(a);
      v6.sin6_family = AF_INET6;
      v6.sin6_addr = in6addr_loopback;
      len = sizeof v6;
    }
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(fd, 8);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(reinterpret_cast<sockaddr_in&>(a).sin_port);
  }
  ~Listener() { ::close(fd); }
};

TEST(TcpCheck, OpenPortClosedPortAndNoTime) {
  Listener l;
  auto ok = run_tcp_test("127.0.0.1", l.port, std::nullopt, std::nullopt);
  ASSERT_TRUE(ok) << ok.message();
  EXPECT_TRUE(ok->success);
  EXPECT_EQ(ok->message, "Successfully connected to 127.0.0.1:" + std::to_string(l.port));
  // The check's connection was closed without a byte.
  int conn = ::accept(l.fd, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  char b;
  EXPECT_EQ(::recv(conn, &b, 1, 0), 0);
  ::close(conn);

  const uint16_t closed = test::free_tcp_port();
  auto refused = run_tcp_test("127.0.0.1", closed, 3000, 1000);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->success);
  EXPECT_EQ(refused->message, "Failed to connect to 127.0.0.1:" + std::to_string(closed) + " after 3000 ms");

  auto none = run_tcp_test("127.0.0.1", l.port, 0, 1000);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->success);
  EXPECT_EQ(none->message, "Failed to connect to 127.0.0.1:" + std::to_string(l.port) + " after 0 ms");
}

TEST(TcpCheck, SecondAddressInTheSamePassAndNameFailures) {
  // localhost names ::1 and 127.0.0.1; only the IPv4 one listens. A second
  // pass would start after the interval, when the limit is passed: only the
  // first pass's second address can succeed.
  Listener l(AF_INET);
  auto r = run_tcp_test("localhost", l.port, 120'000, 60'000);
  ASSERT_TRUE(r) << r.message();
  EXPECT_TRUE(r->success) << r->message;

  // An IPv6 literal as an address gives it: in brackets.
  Listener v6(AF_INET6);
  auto bracketed = run_tcp_test("[::1]", v6.port, 3000, 1000);
  ASSERT_TRUE(bracketed) << bracketed.message();
  EXPECT_EQ(bracketed->message, "Successfully connected to [::1]:" + std::to_string(v6.port));

  auto bad = run_tcp_test("bad..name", 80, 1000, 100);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.message().rfind("Failed to resolve hostname: ", 0), 0u) << bad.message();
  EXPECT_TRUE(test::is_plain_sentence(bad.message()));

  auto& app = test::headless_app();
  auto cmd = test::invoke(app, "test_tcp_connection",
                          R"({"host": "127.0.0.1", "port": )" + std::to_string(l.port) + R"(, "timeout": null})");
  ASSERT_TRUE(cmd.ok);
  EXPECT_EQ(cmd.value["success"], true);
  auto bad_port = test::invoke(app, "test_tcp_connection", R"({"host": "127.0.0.1", "port": 70000})");
  EXPECT_FALSE(bad_port.ok);
}

bool icmp_available() {
  sockaddr_storage a{};
  a.ss_family = AF_INET;
  return static_cast<bool>(sys::IcmpClient::open(a));
}

TEST(Ping, LoopbackRepliesAndTheTranscript) {
  if (!icmp_available()) GTEST_SKIP() << "neither ping sockets nor raw sockets are allowed here";
  auto r = run_ping("127.0.0.1", 3);
  ASSERT_TRUE(r) << r.message();
  EXPECT_TRUE(r->success);
  EXPECT_EQ(r->message, "Received 3/3 replies from 127.0.0.1");
  const std::string prefix = "PING 127.0.0.1 (127.0.0.1):\n64 bytes from 127.0.0.1: icmp_seq=0 time=";
  EXPECT_EQ(r->output.rfind(prefix, 0), 0u) << r->output;
  EXPECT_NE(r->output.find("icmp_seq=2 time="), std::string::npos);
  const std::string tail =
      "\n\n--- 127.0.0.1 ping statistics ---\n3 packets transmitted, 3 packets received, 0% packet loss";
  ASSERT_GE(r->output.size(), tail.size());
  EXPECT_EQ(r->output.substr(r->output.size() - tail.size()), tail);

  auto v6 = run_ping("::1", 1);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->message, "Received 1/1 replies from ::1") << v6->output;

  auto none = run_ping("127.0.0.1", 0);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->success);
  EXPECT_EQ(none->output, "PING 127.0.0.1 (127.0.0.1):");
  EXPECT_EQ(none->message, "No response from 127.0.0.1");

  auto bad = run_ping("bad..name", 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.message().rfind("Failed to resolve hostname bad..name: ", 0), 0u) << bad.message();
  EXPECT_TRUE(test::is_plain_sentence(bad.message()));
}

// ---- DNS ------------------------------------------------------------------------

struct Dnsmasq {
  uint16_t port = 0;
  std::unique_ptr<test::BackgroundProgram> program;
};

std::unique_ptr<Dnsmasq> try_start_dnsmasq() {
  auto d = std::make_unique<Dnsmasq>();
  auto dir = test::fresh_dir("dnsmasq");
  d->port = test::free_server_port();
  test::write_all(dir / "dnsmasq.conf",
                  "port=" + std::to_string(d->port) +
                      "\nlisten-address=127.0.0.1,::1\nbind-interfaces\nno-resolv\nno-hosts\nno-poll\nlocal=/test/\n"
                      "host-record=multi.test,192.0.2.10,2001:db8::10\n"
                      "mx-host=multi.test,mail.multi.test,10\n"
                      "txt-record=multi.test,\"v=spf1 -all\",\"second\"\n"
                      "srv-host=multi.test,target.multi.test,5060,1,2\n"
                      "ptr-record=multi.test,ptr-target.test\n"
                      "host-record=only-a.test,192.0.2.20\n"
                      "cname=alias.test,only-a.test\n");
  d->program = std::make_unique<test::BackgroundProgram>(
      std::vector<std::string>{"/usr/sbin/dnsmasq", "--keep-in-foreground",
                               "--conf-file=" + (dir / "dnsmasq.conf").string(), "--pid-file=" + (dir / "pid").string(),
                               "--user=root", "--log-facility=" + (dir / "log").string()},
      dir / "out.log");
  // Ready once it answers; one that could not bind its port has ended.
  for (auto until = std::chrono::steady_clock::now() + fw::test::kWaitDeadline;
       std::chrono::steady_clock::now() < until && d->program->running();) {
    auto r = run_dns_lookup_with("only-a.test", "127.0.0.1:" + std::to_string(d->port), std::chrono::milliseconds(100));
    if (r && r->records.count("A")) return d;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

// The free port may be taken by a parallel test before dnsmasq binds it, and
// a loaded machine starts programs slowly: try a few times.
std::unique_ptr<Dnsmasq> start_dnsmasq() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (auto d = try_start_dnsmasq()) return d;
  }
  return nullptr;
}

TEST(DnsLookup, RecordsOfEachTypeFromDnsmasq) {
  auto d = start_dnsmasq();
  ASSERT_TRUE(d) << "dnsmasq did not start";
  const std::string server = "127.0.0.1:" + std::to_string(d->port);
  // A loaded machine may keep dnsmasq from answering within the usual limit.
  auto lookup = [&](const std::string& name) { return run_dns_lookup_with(name, server, fw::test::kWaitDeadline); };
  auto r = lookup("multi.test");
  ASSERT_TRUE(r) << r.message();
  EXPECT_TRUE(r->success);
  EXPECT_EQ(r->message, "DNS lookup completed for multi.test");
  EXPECT_EQ(r->output.rfind("DiG command for multi.test\nUsing DNS server: " + server + "\n\n\n;; A RECORDS\n", 0), 0u)
      << r->output;
  auto one = [&](const char* type) {
    auto it = r->records.find(type);
    return it == r->records.end() || it->second.empty() ? std::string() : it->second.front();
  };
  EXPECT_EQ(one("A"), "multi.test.             0 IN   A      192.0.2.10\n");
  EXPECT_NE(one("AAAA").find(" AAAA   2001:db8::10\n"), std::string::npos) << one("AAAA");
  EXPECT_NE(one("MX").find(" MX     10 mail.multi.test.\n"), std::string::npos) << one("MX");
  EXPECT_NE(one("TXT").find(" TXT    \"v=spf1 -all\" \"second\"\n"), std::string::npos) << one("TXT");
  EXPECT_NE(one("SRV").find(" SRV    1 2 5060 target.multi.test.\n"), std::string::npos) << one("SRV");
  EXPECT_NE(one("PTR").find(" PTR    ptr-target.test.\n"), std::string::npos) << one("PTR");
  EXPECT_FALSE(r->records.count("CNAME"));
  EXPECT_NE(r->output.find("\n;; CNAME RECORDS\n; No CNAME records found"), std::string::npos) << r->output;
  // A record line ends with its own line feed, so an empty line follows it.
  EXPECT_NE(r->output.find("192.0.2.10\n\n\n;; AAAA RECORDS"), std::string::npos);

  auto only_a = lookup("only-a.test");
  ASSERT_TRUE(only_a);
  std::vector<std::string> keys;
  for (const auto& [k, v] : only_a->records) keys.push_back(k);
  EXPECT_EQ(keys, std::vector<std::string>{"A"});

  // A CNAME chain: both records under A.
  auto alias = lookup("alias.test");
  ASSERT_TRUE(alias);
  ASSERT_EQ(alias->records["A"].size(), 2u) << alias->output;
  EXPECT_NE(alias->records["A"][0].find(" CNAME  only-a.test.\n"), std::string::npos);
  EXPECT_NE(alias->records["A"][1].find(" A      192.0.2.20\n"), std::string::npos);

  auto& app = test::headless_app();
  auto cmd = test::invoke(app, "call_dig_command", Json({{"domain", "only-a.test"}, {"dnsServer", server}}).dump());
  ASSERT_TRUE(cmd.ok);
  EXPECT_EQ(cmd.value["records"]["A"].size(), 1u);

  // The same server asked over IPv6.
  const std::string v6 = "[::1]:" + std::to_string(d->port);
  cmd = test::invoke(app, "call_dig_command", Json({{"domain", "only-a.test"}, {"dnsServer", v6}}).dump());
  ASSERT_TRUE(cmd.ok) << cmd.value;
  EXPECT_EQ(cmd.value["records"]["A"], Json::array({"only-a.test.            0 IN   A      192.0.2.20\n"}))
      << cmd.value;
  EXPECT_NE(cmd.value["output"].get<std::string>().find("Using DNS server: " + v6 + "\n"), std::string::npos);
}

// A UDP peer on loopback that answers every query through `reply`.
class UdpPeer {
 public:
  using Reply = std::function<void(int fd, const sockaddr_in& from, const std::string& query)>;
  explicit UdpPeer(Reply reply) : reply_(std::move(reply)) {
    fd_ = test::loopback_socket(SOCK_DGRAM, port);
    thread_ = std::thread([this] {
      char buf[4096];
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n > 0 && reply_) reply_(fd_, from, std::string(buf, static_cast<size_t>(n)));
      }
    });
  }
  ~UdpPeer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string server() const { return "127.0.0.1:" + std::to_string(port); }
  uint16_t port = 0;
  std::atomic<bool> stop_{false};

 private:
  int fd_ = -1;
  Reply reply_;
  std::thread thread_;
};

// A response to `query` with one A record, under the given id.
std::string answer_for(const std::string& query, uint16_t id) {
  std::string r = query;
  r[0] = static_cast<char>(id >> 8);
  r[1] = static_cast<char>(id & 0xFF);
  r[2] = static_cast<char>(0x81);
  r[3] = static_cast<char>(0x80);
  r[7] = 1;   // one answer
  r[11] = 0;  // drop the OPT record we echo back
  r = r.substr(0, r.size() - 11);
  r += std::string("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04\xC0\x00\x02\x63", 16);
  return r;
}

uint16_t query_id(const std::string& q) {
  return static_cast<uint16_t>((static_cast<uint8_t>(q[0]) << 8) | static_cast<uint8_t>(q[1]));
}

TEST(DnsLookup, RepliesWithAnotherIdAreSkippedWithinTheSameLimit) {
  // A wrong id first, the right one shortly after: the right one counts.
  UdpPeer late([](int fd, const sockaddr_in& from, const std::string& q) {
    auto wrong = answer_for(q, static_cast<uint16_t>(query_id(q) ^ 0x5555));
    ::sendto(fd, wrong.data(), wrong.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto right = answer_for(q, query_id(q));
    ::sendto(fd, right.data(), right.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
  });
  // The limit only bounds a hang: the right answer ends each wait.
  auto r = run_dns_lookup_with("x.test", late.server(), fw::test::kWaitDeadline);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->records["A"].size(), 1u) << r->output;
  EXPECT_EQ(r->records["SRV"].size(), 1u);
  EXPECT_EQ(r->output.find("Failed"), std::string::npos) << r->output;

  // A server that keeps answering with wrong ids, for as long as the lookup
  // lasts, never extends the limit: were it extended the lookup would never end.
  std::atomic<bool> stop{false};
  UdpPeer chatty([&](int fd, const sockaddr_in& from, const std::string& q) {
    while (!stop) {
      auto wrong = answer_for(q, static_cast<uint16_t>(query_id(q) + 1));
      ::sendto(fd, wrong.data(), wrong.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  auto spam = run_dns_lookup_with("x.test", chatty.server(), std::chrono::milliseconds(300));
  stop = true;
  ASSERT_TRUE(spam);
  EXPECT_TRUE(spam->records.empty());
  EXPECT_NE(spam->output.find("Failed to receive A record response: "), std::string::npos) << spam->output;
}

TEST(DnsLookup, SilentServerAndSocketFailures) {
  UdpPeer silent(nullptr);
  auto r = run_dns_lookup_with("x.test", silent.server(), std::chrono::milliseconds(150));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->success);
  EXPECT_TRUE(r->records.empty());
  size_t failures = 0;
  for (size_t p = 0; (p = r->output.find("Failed to receive ", p)) != std::string::npos; ++p) ++failures;
  EXPECT_EQ(failures, 9u) << r->output;
  EXPECT_EQ(r->output.find(";; A RECORDS"), std::string::npos);

  // A port past 65535 would wrap to another port.
  for (const char* server : {"127.0.0.1:99999", "127.0.0.1:0", "127.0.0.1:5x"}) {
    auto wrapped = run_dns_lookup_with("x.test", std::string(server), std::chrono::milliseconds(100));
    ASSERT_FALSE(wrapped) << server;
    EXPECT_EQ(wrapped.message(),
              std::string("Failed to connect to DNS server ") + server + ": the port must be a number from 1 to 65535");
  }

  // An IPv6 server is asked over an IPv6 socket; nobody answers on this port.
  auto v6 = run_dns_lookup_with("x.test", std::string("[::1]:53"), std::chrono::milliseconds(100));
  ASSERT_TRUE(v6) << v6.message();
  EXPECT_TRUE(v6->records.empty());
  EXPECT_NE(v6->output.find("Failed to receive A record response: "), std::string::npos) << v6->output;

  // A server text without a port is not used: the system's resolver is.
  EXPECT_EQ(choose_dns_server(std::string("127.0.0.1")), system_dns_server().value_or(kFallbackDnsServer));
  EXPECT_EQ(choose_dns_server(std::nullopt), system_dns_server().value_or(kFallbackDnsServer));
  EXPECT_EQ(choose_dns_server(std::string("10.0.0.1:5353")), "10.0.0.1:5353");

  // A name that cannot be encoded is a transcript line, not a failure.
  auto bad = run_dns_lookup_with("a..b", silent.server(), std::chrono::milliseconds(50));
  ASSERT_TRUE(bad);
  EXPECT_NE(bad->output.find("Error creating A record query: "), std::string::npos) << bad->output;
  // An international name the IDNA rules refuse is told in our words.
  auto refused = run_dns_lookup_with("\xE2\x98\x83.test", silent.server(), std::chrono::milliseconds(50));
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->output.find("Error creating A record query: the name has no valid ASCII form: it holds a "
                                 "character that international names may not hold, so check its spelling"),
            std::string::npos)
      << refused->output;
  EXPECT_TRUE(test::is_plain_sentence(refused->output, {"disallowed", "string contains"}));
}

// A loopback DNS server on one port for UDP and TCP. Over UDP it answers
// an A query with the first 74 of 300 records and the truncation flag (as a
// server whose answer does not fit the datagram does), other types with one
// record; over TCP it answers with all 300, accepts and closes at once, or
// refuses (its TCP socket is bound but never listens, so the port stays ours).
class TruncatingPeer {
 public:
  enum class Tcp { Answers, Closes, Refuses };
  static constexpr int kAll = 300, kInDatagram = 74;

  explicit TruncatingPeer(Tcp tcp) : tcp_mode_(tcp) {
    // A free UDP port whose TCP twin is free too.
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
      uint16_t chosen = 0;
      int u = test::loopback_socket(SOCK_DGRAM, chosen);
      int t = u < 0 ? -1 : test::loopback_socket(SOCK_STREAM, chosen);
      if (t < 0) {
        if (u >= 0) ::close(u);
        continue;
      }
      if (tcp != Tcp::Refuses) ::listen(t, 8);
      udp_ = u;
      tcp_ = t;
      port = chosen;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~TruncatingPeer() {
    stop_ = true;
    thread_.join();
    ::close(udp_);
    ::close(tcp_);
  }
  std::string server() const { return "127.0.0.1:" + std::to_string(port); }
  uint16_t port = 0;

  // The answer to `query` with `count` A records, truncated or not.
  static std::string answer(const std::string& query, int count, bool truncated) {
    std::string r = query.substr(0, query.size() - 11);  // without the OPT record
    r[2] = static_cast<char>(truncated ? 0x83 : 0x81);
    r[3] = static_cast<char>(0x80);
    r[6] = static_cast<char>(count >> 8);
    r[7] = static_cast<char>(count & 0xFF);
    r[11] = 0;
    for (int i = 0; i < count; ++i) {
      r += std::string("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04\xC6\x12", 14);
      r.push_back(static_cast<char>(i >> 8));
      r.push_back(static_cast<char>(i & 0xFF));
    }
    return r;
  }

 private:
  static uint16_t question_type(const std::string& q) {
    size_t at = 12;
    while (at < q.size() && q[at] != 0) at += 1 + static_cast<uint8_t>(q[at]);
    if (at + 2 >= q.size()) return 0;
    return static_cast<uint16_t>((static_cast<uint8_t>(q[at + 1]) << 8) | static_cast<uint8_t>(q[at + 2]));
  }

  void serve() {
    char buf[4096];
    while (!stop_) {
      pollfd p[2] = {{udp_, POLLIN, 0}, {tcp_, POLLIN, 0}};
      if (::poll(p, tcp_mode_ == Tcp::Refuses ? 1 : 2, 50) <= 0) continue;
      if (p[0].revents & POLLIN) {
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = ::recvfrom(udp_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n <= 0) continue;
        std::string q(buf, static_cast<size_t>(n));
        std::string r = question_type(q) == 1 ? answer(q, kInDatagram, true) : answer(q, 1, false);
        ::sendto(udp_, r.data(), r.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
      }
      if (tcp_mode_ != Tcp::Refuses && (p[1].revents & POLLIN)) {
        int c = ::accept(tcp_, nullptr, nullptr);
        if (c < 0) continue;
        if (tcp_mode_ == Tcp::Answers) {
          // The length prefix, then the query; the client sends both at once.
          std::string q;
          auto framed_size = [&] {
            return 2 + ((static_cast<size_t>(static_cast<uint8_t>(q[0])) << 8) | static_cast<uint8_t>(q[1]));
          };
          while (q.size() < 2 || q.size() < framed_size()) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            q.append(buf, static_cast<size_t>(n));
          }
          if (q.size() > 2) {
            std::string r = answer(q.substr(2), kAll, false);
            std::string framed = {static_cast<char>(r.size() >> 8), static_cast<char>(r.size() & 0xFF)};
            framed += r;
            ::send(c, framed.data(), framed.size(), MSG_NOSIGNAL);
          }
        }
        ::close(c);
      }
    }
  }

  Tcp tcp_mode_;
  int udp_ = -1, tcp_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(DnsLookup, TruncatedAnswersAreAskedAgainOverTcp) {
  struct Case {
    TruncatingPeer::Tcp tcp;
    size_t records;
    std::string message;
    std::string line;  // in the transcript, or empty for none
  } cases[] = {
      {TruncatingPeer::Tcp::Answers, TruncatingPeer::kAll, "DNS lookup completed for x.test", ""},
      {TruncatingPeer::Tcp::Closes, TruncatingPeer::kInDatagram,
       "The DNS answer for x.test was cut short (A records): the server truncated it and asking again over TCP "
       "failed, so some records may be missing. Try another DNS server.",
       "; The A answer was cut short, and asking again over TCP failed: the server closed the TCP connection before "
       "its answer was complete."},
      {TruncatingPeer::Tcp::Refuses, TruncatingPeer::kInDatagram,
       "The DNS answer for x.test was cut short (A records): the server truncated it and asking again over TCP "
       "failed, so some records may be missing. Try another DNS server.",
       "; The A answer was cut short, and asking again over TCP failed: the server refused a TCP connection."},
  };
  for (const auto& c : cases) {
    TruncatingPeer peer(c.tcp);
    ASSERT_NE(peer.port, 0);
    auto r = run_dns_lookup_with("x.test", peer.server(), fw::test::kWaitDeadline);
    ASSERT_TRUE(r) << r.message();
    EXPECT_EQ(r->records["A"].size(), c.records) << r->output;
    EXPECT_EQ(r->records["AAAA"].size(), 1u);
    EXPECT_EQ(r->message, c.message);
    if (c.line.empty())
      EXPECT_EQ(r->output.find("cut short"), std::string::npos) << r->output;
    else
      EXPECT_NE(r->output.find("\n;; A RECORDS\n" + c.line + "\n"), std::string::npos) << r->output;
  }
}

}  // namespace
}  // namespace fw::nettools
