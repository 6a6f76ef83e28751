// dns_lookup as agents call it, against dnsmasq on loopback, its records
// compared with what dig gets from the same server.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>

#include "mcp/tools/catalog.hpp"
#include "nettools/nettools_test_util.hpp"
#include "support/test_support.hpp"

namespace fw::mcp {
namespace {

using nlohmann::json;

// A running server together with its port, which both the tool and dig need to reach it.
struct Dnsmasq {
  uint16_t port = 0;
  std::unique_ptr<test::BackgroundProgram> program;
};

// Makes one call on a server without an application, which is enough for this tool. The answer and
// an error come back as the same kind of string, so a caller that can't be sure of success has to
// parse it without exceptions.
std::string lookup(const std::string& domain, const std::string& server) {
  auto mcp = make_mcp_server(nullptr, McpConfig{});
  ToolRouter tools = *build_tool_catalog();
  RequestContext context;
  auto outcome =
      tools.find("dns_lookup")->route(*mcp, nlohmann::ordered_json{{"domain", domain}, {"server", server}}, context);
  const auto& result = std::get<ToolOutcome>(outcome);
  return result.ok() ? *result : result.message();
}

// The free port may be taken before dnsmasq binds it: try a few times.
std::unique_ptr<Dnsmasq> start_dnsmasq() {
  // Every attempt takes a new directory and a new port. A server that failed is released at the
  // end of its round, before the next one starts.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto d = std::make_unique<Dnsmasq>();
    auto dir = test::fresh_dir("mcp_dnsmasq");
    d->port = test::free_server_port();
    // The server listens on loopback and reads neither upstream servers nor the hosts file, so its
    // answers about this name come from the records written here. There is no SRV record among
    // them, which the test relies on.
    test::write_all(dir / "dnsmasq.conf", "port=" + std::to_string(d->port) +
                                              "\nlisten-address=127.0.0.1\nbind-interfaces\nno-resolv\nno-hosts\n"
                                              "no-poll\nlocal=/test/\nhost-record=multi.test,192.0.2.10,2001:db8::10\n"
                                              "mx-host=multi.test,mail.multi.test,10\n"
                                              "txt-record=multi.test,\"v=spf1 -all\"\n");
    // Staying in the foreground keeps dnsmasq the direct child, so `running()` tells about the
    // server itself and not about a parent that has already left. The pid file and the log go to
    // the test's directory instead of the system's.
    d->program = std::make_unique<test::BackgroundProgram>(
        std::vector<std::string>{
            "/usr/sbin/dnsmasq", "--keep-in-foreground", "--conf-file=" + (dir / "dnsmasq.conf").string(),
            "--pid-file=" + (dir / "pid").string(), "--user=root", "--log-facility=" + (dir / "log").string()},
        dir / "out.log");
    const std::string server = "127.0.0.1:" + std::to_string(d->port);
    // The wait also ends when the process has died, so that a lost port leads to the next attempt
    // at once and not after the full wait. True therefore doesn't mean ready, and `running()` is
    // asked again below.
    bool ready = test::wait_until([&] {
      if (!d->program->running()) return true;
      // While the server is not up yet the lookup may give an error text. Parsing without
      // exceptions turns that into a discarded value, which is no object, and the wait goes on.
      json answer = json::parse(lookup("multi.test", server), nullptr, false);
      return answer.is_object() && answer["records"].contains("A");
    });
    if (ready && d->program->running()) return d;
  }
  return nullptr;
}

// The data fields of dig's short answer, one set per type.
std::set<std::string> dig_short(uint16_t port, const std::string& type) {
  // `+short` leaves just the data of the records, one to a line. A set is used because the order
  // of records in an answer carries no meaning.
  std::string out =
      test::run_program({"dig", "@127.0.0.1", "-p", std::to_string(port), "+short", "+norecurse", "multi.test", type});
  std::set<std::string> values;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) values.insert(line);
  return values;
}

// The data field of our record texts (everything after the type column).
std::set<std::string> record_data(const json& texts, const std::string& type) {
  std::set<std::string> values;
  for (const auto& text : texts) {
    std::string line = text.get<std::string>();
    // The type stands between spaces in the record text and before the data, so the first match is
    // the type column. For MX the match is " MX ", 4 characters, hence the type's length plus 2.
    size_t at = line.find(" " + type + " ");
    std::string data = line.substr(at + type.size() + 2);
    // The columns may be padded with more than one space, which dig's short output doesn't have.
    data.erase(0, data.find_first_not_of(' '));
    while (!data.empty() && (data.back() == '\n' || data.back() == ' ')) data.pop_back();
    values.insert(data);
  }
  return values;
}

// Both sides ask the same server, so the expected values come from dig and are not written down a
// second time. An error in the configuration above would still show as a missing type.
TEST(DnsLookupTool, RecordsMatchDigAgainstDnsmasq) {
  auto dnsmasq = start_dnsmasq();
  ASSERT_TRUE(dnsmasq) << "dnsmasq did not start";
  json answer = json::parse(lookup("multi.test", "127.0.0.1:" + std::to_string(dnsmasq->port)));
  EXPECT_EQ(answer["success"], true);
  EXPECT_EQ(answer["message"], "DNS lookup completed for multi.test");
  for (const std::string type : {"A", "AAAA", "MX", "TXT"}) {
    ASSERT_TRUE(answer["records"].contains(type)) << answer.dump();
    EXPECT_EQ(record_data(answer["records"][type], type), dig_short(dnsmasq->port, type)) << type;
  }
  // A type without records is missing from the configuration on purpose; the output has to say so
  // in words.
  EXPECT_NE(answer["output"].get<std::string>().find("; No SRV records found"), std::string::npos);
}

}  // namespace
}  // namespace fw::mcp
