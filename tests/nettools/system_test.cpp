// The machine's own figures read through the Linux layers, checked against
// sockets and traffic this test makes itself; the file check; and the
// hashes against published test vectors.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "nettools/device_info.hpp"
#include "nettools/hash_tools.hpp"
#include "nettools/linux/proc_info.hpp"
#include "nettools/nettools_test_util.hpp"
#include "nettools/network_activity.hpp"
#include "nettools/process_ports.hpp"
#include "support/test_support.hpp"

namespace fw::nettools {
namespace {

// Owns one descriptor and closes it at the end of its scope; -1 means there is none. Exactly one
// Socket may own a descriptor, because each destructor closes what it holds. The tests keep these
// objects alive while the tools look at the machine, since a closed socket would no longer be
// listed.
struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// Tells which port the system gave to a socket bound to port 0. The storage has room for either
// address family, and the port lies at the same place in both on Linux. If the call fails, the
// zeroed address gives 0.
uint16_t bound_port(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(reinterpret_cast<sockaddr_in&>(a).sin_port);
}

// Opens a TCP listener on the loopback address of the given family. Port 0 lets the system choose,
// and bound_port() then reads the choice.
Socket listen_on(int family, uint16_t port) {
  Socket s{::socket(family, SOCK_STREAM, 0)};
  int one = 1;
  ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The option must be set before bind(); the socket then serves IPv6 alone.
  if (family == AF_INET6) {
    ::setsockopt(s.fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(port);
    ::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ::listen(s.fd, 4);
  return s;
}

TEST(ListeningPorts, OurOwnSocketsWithProcessDetails) {
  const uint32_t me = static_cast<uint32_t>(::getpid());
  Socket v4 = listen_on(AF_INET, 0);
  const uint16_t port = bound_port(v4.fd);
  // The same port number on IPv6, so that the process holds one port twice and the checks below
  // can tell whether it is listed once.
  Socket v6 = listen_on(AF_INET6, port);
  Socket udp{::socket(AF_INET, SOCK_DGRAM, 0)};
  sockaddr_in ua{};
  ua.sin_family = AF_INET;
  ua.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(udp.fd, reinterpret_cast<sockaddr*>(&ua), sizeof ua);
  // A UDP socket has no listen step; being bound is enough to be listed.
  const uint16_t udp_port = bound_port(udp.fd);

  auto listeners = collect_listeners();
  ASSERT_TRUE(listeners) << listeners.message();
  std::vector<std::string> mine;
  for (const auto& l : *listeners) {
    // The machine's other listeners are in the list as well, and nothing can be expected of them.
    if (l.pid != me) continue;
    mine.push_back(l.protocol + " " + l.socket);
    char exe[4096] = {};
    // readlink() writes no closing NUL, so the buffer is zeroed and its last byte is kept free.
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    EXPECT_EQ(l.executable_path, std::string(exe));
    EXPECT_EQ(l.working_directory, std::filesystem::current_path().string());
  }
  auto has = [&](const std::string& s) { return std::find(mine.begin(), mine.end(), s) != mine.end(); };
  EXPECT_TRUE(has("TCP 127.0.0.1:" + std::to_string(port))) << testing::PrintToString(mine);
  EXPECT_TRUE(has("TCP [::1]:" + std::to_string(port))) << testing::PrintToString(mine);
  EXPECT_TRUE(has("UDP 127.0.0.1:" + std::to_string(udp_port))) << testing::PrintToString(mine);

  auto ports = ports_of_pid(me);
  ASSERT_TRUE(ports);
  EXPECT_EQ(std::count(ports->begin(), ports->end(), port), 1);  // IPv4 and IPv6: listed once

  // The name is read from the system, so the test does not depend on how its program is called.
  auto name = sys::process_name(me);
  ASSERT_TRUE(name);
  auto who = processes_on_port(port);
  ASSERT_TRUE(who);
  // One entry, although the process holds the port on both IPv4 and IPv6.
  EXPECT_EQ(*who, std::vector<std::string>{"PID: " + std::to_string(me) + " - " + *name});
  // A port without an owner gives an empty list and not an error.
  EXPECT_TRUE(processes_on_port(test::free_tcp_port())->empty());

  auto by_name = ports_of_process_name(*name);
  ASSERT_TRUE(by_name);
  EXPECT_NE(std::find(by_name->begin(), by_name->end(), port), by_name->end());
  // Names must match in full and by case. The upper-case form and the first three letters
  // therefore find nothing, which needs a program name with lower-case letters and more than three
  // characters.
  std::string upper = *name;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(ports_of_process_name(upper)->empty());
  EXPECT_TRUE(ports_of_process_name(name->substr(0, 3))->empty());

  auto& app = test::headless_app();
  auto cmd = test::invoke(app, "get_ports_by_pid", R"({"pid": )" + std::to_string(me) + "}");
  ASSERT_TRUE(cmd.ok);
  EXPECT_TRUE(cmd.value.is_array());
}

// Both ends of the connection belong to this process, so all its bytes count for it twice, once as
// sent and once as received.
TEST(Connections, EstablishedPairTrafficAndCounters) {
  const uint32_t me = static_cast<uint32_t>(::getpid());
  Socket server = listen_on(AF_INET, 0);
  const uint16_t port = bound_port(server.fd);
  Socket client{::socket(AF_INET, SOCK_STREAM, 0)};
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  // The system completes the connection while it waits in the listener's queue, so connect()
  // returns before accept() is called and one thread can do both.
  ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  Socket accepted{::accept(server.fd, nullptr, nullptr)};
  const std::string payload(200'000, 'x');
  // The payload may be larger than the socket buffers. Without a thread that reads at the same
  // time, send() could then wait forever.
  std::thread reader([&] {
    std::string got;
    char buf[65536];
    while (got.size() < payload.size()) {
      ssize_t n = ::recv(accepted.fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  });
  size_t sent = 0;
  // One send() may take only part of the data, so the loop goes on from where the last call
  // stopped.
  while (sent < payload.size()) {
    ssize_t n = ::send(client.fd, payload.data() + sent, payload.size() - sent, 0);
    ASSERT_GT(n, 0);
    sent += static_cast<size_t>(n);
  }
  // The reader must be done before anything is measured, or some bytes might not yet count as
  // received.
  reader.join();

  auto conns = list_connections();
  ASSERT_TRUE(conns) << conns.message();
  auto name = sys::process_name(me);
  bool established = false, listening = false;
  for (const auto& c : *conns) {
    if (c.local_port == port && c.state == "Listen") {
      listening = true;
      EXPECT_EQ(c.pid, me);
      // A listener has no other side, so its remote address is shown as zeros.
      EXPECT_EQ(c.remote_addr, "0.0.0.0");
    }
    // This is the client's end. The accepted end has the same number as its local port and is not
    // looked at here.
    if (c.remote_port == port && c.state == "Established") {
      established = true;
      EXPECT_EQ(c.pid, me);
      EXPECT_EQ(c.app, *name);
      EXPECT_EQ(c.local_addr, "127.0.0.1");
    }
  }
  EXPECT_TRUE(established);
  EXPECT_TRUE(listening);

  auto traffic = sample_nettop();
  ASSERT_TRUE(traffic) << traffic.message();
  // Points into the list held by traffic, which stays alive until the test ends.
  const AppTraffic* ours = nullptr;
  for (const auto& t : *traffic)
    if (t.pid == me) ours = &t;
  ASSERT_TRUE(ours);
  EXPECT_EQ(ours->app, *name);
  // At least the payload: the process may have other traffic, so an exact figure cannot be
  // expected.
  EXPECT_GE(ours->bytes_out, payload.size());
  EXPECT_GE(ours->bytes_in, payload.size());

  auto counters = read_network_counters();
  auto lo = std::find_if(counters.begin(), counters.end(), [](const auto& c) { return c.name == "lo"; });
  ASSERT_NE(lo, counters.end());
  // Loopback receives what it sends, so the payload counts here too. Other programs add to the
  // figure.
  EXPECT_GE(lo->received, payload.size());
  // The busiest interface comes first, by received and sent bytes together. Neighbours are
  // compared, and equal sums are allowed.
  for (size_t i = 1; i < counters.size(); ++i)
    EXPECT_GE(counters[i - 1].received + counters[i - 1].transmitted, counters[i].received + counters[i].transmitted);
}

TEST(ReverseDns, NamesFromTheHostsFileAndTheLimit) {
  // /etc/hosts answers for the loopback address; nothing leaves the machine.
  Json one = reverse_dns_lookups({"127.0.0.1", "not-an-address", "127.0.0.1"});
  // Three inputs give one entry: the text that is no address is dropped, and the repeated address
  // shares a key.
  EXPECT_EQ(one.size(), 1u) << one.dump();
  EXPECT_TRUE(one.contains("127.0.0.1"));

  // The limit counts inputs and not lookups: 200 entries that are no addresses use it up, and the
  // valid one after them is not reached.
  std::vector<std::string> many(200, "still-not-an-address");
  many.push_back("127.0.0.1");  // the 201st is never looked up
  EXPECT_TRUE(reverse_dns_lookups(many).empty());
  EXPECT_EQ(reverse_lookup("x").second, std::nullopt);
}

TEST(SystemInfo, DescriptionUsageAndPlatform) {
  auto info = read_system_info();
  EXPECT_GT(info.cpu_cores, 0u);
  EXPECT_GT(info.total_memory, info.used_memory);
  EXPECT_NE(info.kernel_version, "Unknown");
  auto rel = sys::read_os_release();
  ASSERT_TRUE(rel);
  EXPECT_EQ(info.os_name, rel->count("NAME") ? rel->at("NAME") : "Unknown");
  // A system without a VERSION_ID gives "linux-" with nothing after the dash.
  EXPECT_EQ(platform_text(), "linux-" + (rel->count("VERSION_ID") ? rel->at("VERSION_ID") : ""));
  if (info.local_host_name) {
    // The ending ".local" is six characters long.
    EXPECT_EQ(info.local_host_name->substr(info.local_host_name->size() - 6), ".local");
  }
  // rfind with position 0 tests only the start of the text, so no loopback address may be listed.
  for (const auto& ip : info.ip_addresses) EXPECT_NE(ip.rfind("127.", 0), 0u) << ip;

  auto& app = test::headless_app();
  // The requested count is held between 1 and 50, and is 10 when none is given.
  struct Case {
    const char* args;
    size_t at_most;
  } cases[] = {{R"({"top": 0})", 1}, {R"({"top": 500})", 50}, {R"({})", 10}};
  for (const auto& c : cases) {
    auto r = test::invoke(app, "get_system_usage", c.args);
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_LE(r.value["top_cpu"].size(), c.at_most);
    EXPECT_LE(r.value["top_memory"].size(), c.at_most);
    // The lower bound works out to 1 in each case. For a top of 0 both bounds are 1, so exactly
    // one process must come back.
    EXPECT_GE(r.value["top_cpu"].size(), std::min<size_t>(c.at_most, 1));
    EXPECT_EQ(r.value["load_average"].size(), 3u);
    EXPECT_EQ(r.value["per_core"].size(), info.cpu_cores);
    EXPECT_GT(r.value["process_count"].get<uint64_t>(), 1u);
  }
  auto platform = test::invoke(app, "get_platform");
  ASSERT_TRUE(platform.ok);
  EXPECT_EQ(platform.value.get<std::string>().rfind("linux", 0), 0u);
}

TEST(FileExists, HomeTildeAndEveryKindOfEntry) {
  auto dir = test::fresh_dir("exists");
  test::write_all(dir / "file", "x");
  // A link whose target was never made; it must count as missing, so links are followed.
  std::filesystem::create_symlink(dir / "missing", dir / "dangling");
  std::filesystem::create_directories(test::home() / "in-home");
  // A file with a slash after its name does not exist, as only a folder can be named so. "~/" is
  // replaced by the home folder, but "~" alone is not: it is an ordinary relative name, so the
  // expected answer is looked up in the current folder.
  struct Case {
    std::string path;
    bool exists;
  } cases[] = {
      {(dir / "file").string(), true},
      {dir.string(), true},
      {(dir / "file/").string(), false},
      {(dir / "dangling").string(), false},
      {(dir / "nothing").string(), false},
      {"", false},
      {"~/", true},
      {"~/in-home", true},
      {"~", std::filesystem::exists("~")},
  };
  auto& app = test::headless_app();
  for (const auto& c : cases) {
    // Building the arguments as JSON takes care of any quoting the path needs.
    auto r = test::invoke(app, "check_file_exists", Json({{"filePath", c.path}}).dump());
    ASSERT_TRUE(r.ok) << c.path;
    EXPECT_EQ(r.value, c.exists) << c.path;
  }
  // A NUL would cut the path short at the system: refused, never asked.
  auto cut = test::invoke(app, "check_file_exists", Json({{"filePath", std::string("/etc\0/passwd", 12)}}).dump());
  // The length 12 counts "/etc" (4), the NUL (1) and "/passwd" (7); without it the text would end
  // at "/etc" and the NUL would not be tested.
  EXPECT_FALSE(cut.ok);
  EXPECT_NE(cut.value.get<std::string>().find("without NUL characters"), std::string::npos) << cut.value;
}

TEST(Hashes, TextVectorsHmacsAndCrc) {
  struct Case {
    std::string text;
    std::vector<HashAlgorithm> algorithms;
    // Unset means a plain hash; a key such as "Jefe" turns the hashes into HMACs. CRC-32 has no
    // such form, so that case asks for three algorithms and expects two results.
    std::optional<std::string> key;
    std::vector<std::string> hex;
  } cases[] = {
      {"abc",
       {HashAlgorithm::Md5, HashAlgorithm::Sha1},
       std::nullopt,
       {"900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"}},
      {"",
       {HashAlgorithm::Sha256},
       std::string(""),
       {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}},
      {"123456789", {HashAlgorithm::Crc32}, std::nullopt, {"cbf43926"}},
      // RFC 4231 test case 2, and CRC-32 dropped under a key.
      {"what do ya want for nothing?",
       {HashAlgorithm::Sha256, HashAlgorithm::Crc32, HashAlgorithm::Md5},
       "Jefe",
       {"5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843", "750c783e6ab0b503eaa86e310a5db738"}},
      {"x", {}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto digests = hash_text_digests(c.text, c.algorithms, c.key);
    std::vector<std::string> hex;
    for (const auto& d : digests) hex.push_back(d.hex);
    // Comparing whole lists checks the number and the order of the results as well as their
    // values.
    EXPECT_EQ(hex, c.hex) << c.text;
  }
  auto crc = hash_text_digests("123456789", {HashAlgorithm::Crc32}, std::nullopt);
  // The base64 form encodes the four raw bytes cb f4 39 26, not the eight hex characters.
  EXPECT_EQ(crc.at(0).base64, "y/Q5Jg==");

  auto& app = test::headless_app();
  // An algorithm may be written as a plain name or as an object with the name as its key. Repeats
  // are kept, so three entries give three results in the order asked.
  auto ok = test::invoke(app, "hash_text", R"({"text": "abc", "algorithms": ["md5", {"sha1": null}, "md5"]})");
  ASSERT_TRUE(ok.ok) << ok.value.dump();
  EXPECT_EQ(ok.value.size(), 3u);
  EXPECT_EQ(ok.value[1]["algorithm"], "sha1");
  EXPECT_EQ(ok.value[0], ok.value[2]);
  // Names are matched by case, and one unknown name fails the whole call.
  auto upper = test::invoke(app, "hash_text", R"({"text": "abc", "algorithms": ["MD5"]})");
  EXPECT_FALSE(upper.ok);
  EXPECT_NE(upper.value.get<std::string>().find("unknown variant `MD5`"), std::string::npos) << upper.value;
}

TEST(Hashes, FilesInPiecesAndTheirFailures) {
  auto dir = test::fresh_dir("hash");
  std::string mib(1'048'576, '\0');
  // The byte values repeat every 256 places, as only the low eight bits are kept: place 37 gives
  // 259, stored as 3. Zero bytes occur too, so the content must not be treated as text that ends
  // at a NUL.
  for (size_t i = 0; i < mib.size(); ++i) mib[i] = static_cast<char>(i * 7);
  test::write_all(dir / "one-mib", mib);
  // 2 x 1,048,576 + 4 = 2,097,156 bytes, so reading in larger pieces of a power of two ends with a
  // short one.
  test::write_all(dir / "bigger", mib + mib + "tail");
  const std::vector<HashAlgorithm> all = {HashAlgorithm::Md5, HashAlgorithm::Sha512, HashAlgorithm::Crc32};
  for (const auto& [name, content] : {std::pair{"one-mib", mib}, std::pair{"bigger", mib + mib + "tail"}}) {
    auto report = hash_file_contents((dir / name).string(), all, std::nullopt);
    ASSERT_TRUE(report) << report.message();
    EXPECT_EQ(report->size, content.size());
    // The same bytes hashed in memory serve as the reference; the file's digests must agree in
    // each place.
    auto text = hash_text_digests(content, all, std::nullopt);
    ASSERT_EQ(report->digests.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(report->digests[i].hex, text[i].hex) << name << " " << i;
  }
  // With no algorithms the file's size is still reported.
  auto size_only = hash_file_contents((dir / "bigger").string(), {}, std::nullopt);
  ASSERT_TRUE(size_only);
  EXPECT_EQ(size_only->size, 2 * mib.size() + 4);
  EXPECT_TRUE(size_only->digests.empty());

  auto missing = hash_file_contents((dir / "nope").string(), all, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.message(), "Cannot open " + (dir / "nope").string() + ": No such file or directory");
  // Linux lets a folder be opened for reading and fails only at the read, hence "Cannot read" here
  // and "Cannot open" for the missing file.
  auto folder = hash_file_contents(dir.string(), all, std::nullopt);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.message(), "Cannot read " + dir.string() + ": Is a directory");

  auto& app = test::headless_app();
  // The key makes this an HMAC, so it is compared below with the HMAC of the same bytes in memory.
  auto cmd =
      test::invoke(app, "hash_file",
                   Json({{"path", (dir / "one-mib").string()}, {"algorithms", {"sha256"}}, {"hmacKey", "k"}}).dump());
  ASSERT_TRUE(cmd.ok) << cmd.value.dump();
  EXPECT_EQ(cmd.value["size"], 1'048'576);
  EXPECT_EQ(cmd.value["digests"][0]["hex"], hash_text_digests(mib, {HashAlgorithm::Sha256}, std::string("k"))[0].hex);
}

}  // namespace
}  // namespace fw::nettools
