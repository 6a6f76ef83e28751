// The window program. Started under the name `fennowick` the same start-up
// runs the terminal client instead, which is why this binary is `Fennowick`.
#include <memory>

#include "app/startup.hpp"
#include "platform/gtk_shell.hpp"

int main(int argc, char** argv) {
  return fw::app_main(argc, argv, [] { return std::make_unique<fw::GtkShell>(); });
}
