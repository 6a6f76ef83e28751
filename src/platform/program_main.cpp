/*
 * Checks the development option, then hands `app_main` a factory that makes the browser or the GTK
 * shell only when called.
 */
#include "platform/program_main.hpp"

#include <iostream>
#include <memory>

#include "platform/gtk_shell.hpp"
#include "startup/startup.hpp"

namespace fw {

int program_main(int argc, char** argv, DevShell::UpdaterAdjuster adjust_updates) {
  auto dev = dev_transport_option(argc, argv);
  // The option was given but is unusable: stop before any shell is made.
  if (dev && !*dev) {
    std::cerr << dev->message() << std::endl;
    return 2;
  }
  return app_main(argc, argv, [&]() -> std::unique_ptr<Shell> {
    if (dev) return std::make_unique<DevShell>(**dev, std::move(adjust_updates));
    return std::make_unique<GtkShell>();
  });
}

}  // namespace fw
