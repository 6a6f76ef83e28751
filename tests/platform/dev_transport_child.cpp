// A development transport alone in its process, so that a test can measure
// what the frames it is sent cost it. Prints its port and key on one line,
// then serves test_size until its standard input closes.
#include <unistd.h>

#include <cstdio>

#include "platform/dev/dev_transport.hpp"
#include "platform/ipc_protocol.hpp"
#include "platform/plugins/plugin_host.hpp"

namespace {

// The size of what arrived: the raw bytes, or the JSON text of `value`.
fw::Result<fw::Json> test_size(fw::Call& call) {
  if (const std::string* raw = call.raw_body()) return fw::Json{{"bytes", raw->size()}};
  return fw::Json{{"bytes", call.arg<fw::Json>("value").dump().size()}};
}

constexpr fw::CommandSpec kSpecs[] = {{"test_size", fw::CommandKind::Sync, test_size}};

}  // namespace

int main() {
  static const std::span<const fw::CommandSpec> tables[] = {kSpecs};
  static const fw::CommandTable table(tables);
  fw::App app;
  auto host = std::make_shared<fw::plugins::PluginHost>(app, fw::plugins::Providers{}, fw::plugins::UpdaterSettings{});
  app.add_event_sink(host);
  fw::devtransport::Config config;
  config.key = fw::shell::make_invoke_key();
  config.table = &table;
  fw::devtransport::Transport transport(app, host, config);
  auto port = transport.start();
  if (!port) {
    std::fprintf(stderr, "%s\n", port.message().c_str());
    return 1;
  }
  std::printf("%u %s\n", static_cast<unsigned>(*port), config.key.c_str());
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}
