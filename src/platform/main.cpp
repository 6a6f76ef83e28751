// The window program. Started under the name `fennowick` the same start-up
// runs the terminal client instead, which is why this binary is `Fennowick`.
// With --dev-transport[=PORT] it opens no window and serves the interface to
// a browser on 127.0.0.1 instead (see platform/dev/dev_transport.hpp), with
// the updater's configured address and key.
#include "platform/program_main.hpp"

int main(int argc, char** argv) { return fw::program_main(argc, argv); }
