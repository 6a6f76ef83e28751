// The window program. Started under the name `fennowick` the same start-up
// runs the terminal client instead, which is why this binary is `Fennowick`.
// With --dev-transport[=PORT] it opens no window and serves the interface to
// a browser on 127.0.0.1 instead (see platform/dev/dev_transport.hpp).
#include <iostream>
#include <memory>

#include "platform/dev/dev_shell.hpp"
#include "platform/gtk_shell.hpp"
#include "startup/startup.hpp"

int main(int argc, char** argv) {
  auto dev = fw::dev_transport_option(argc, argv);
  if (dev && !*dev) {
    std::cerr << dev->message() << std::endl;
    return 2;
  }
  return fw::app_main(argc, argv, [&]() -> std::unique_ptr<fw::Shell> {
    if (dev) return std::make_unique<fw::DevShell>(**dev);
    return std::make_unique<fw::GtkShell>();
  });
}
