#pragma once
// The window program's start-up, shared by the shipped program (main.cpp)
// and the program the browser tests start (tools/dev_test_main.cpp), which
// differ only in the updater settings of the development transport.
#include "platform/dev/dev_shell.hpp"

namespace fw {

// Started under the name `fennowick` the same start-up runs the terminal
// client. With --dev-transport[=PORT] as the first argument it opens no
// window and serves the interface to a browser on 127.0.0.1 instead (see
// platform/dev/dev_transport.hpp); `adjust_updates`, when given, changes that
// run's updater settings. Else it opens the window.
int program_main(int argc, char** argv, DevShell::UpdaterAdjuster adjust_updates = {});

}  // namespace fw
