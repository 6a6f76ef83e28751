// The program the browser tests start (webui/e2e): the window program's
// start-up, whose development transport points the updater at the test's own
// server, key, certificate authority and program file when the test sets
// FENNOWICK_SELFTEST_UPDATER_{ENDPOINT,PUBKEY,CA,TARGET}. The shipped program
// reads these only in the window's self-test (FENNOWICK_SELFTEST).
#include "platform/gtk/shell_core.hpp"
#include "platform/program_main.hpp"

int main(int argc, char** argv) { return fw::program_main(argc, argv, fw::gtk::selftest::apply_updater_overrides); }
