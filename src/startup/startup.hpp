#pragma once
// Start-up, the setup hook and shutdown of a run.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/app.hpp"
#include "app/shell.hpp"
#include "app/state.hpp"

namespace fw {

// Makes sure the TLS library has its process-wide provider, without a
// clean-up at exit. Idempotent and thread-safe; a lost race is not an
// error. Called before anything else uses the library (the transfer
// library among them).
void ensure_crypto_provider();

// Registers the thirteen managed values in their fixed order.
void register_managed_state(App& app);

// What every start removes (on a thread of its own in a window run, before
// the first command in the invoke harness): the temporaries that killed
// saves, exports and state writes left (prune_gone_temporaries), the
// temporaries of killed saves of disk-usage scans, and old download copies.
void prune_at_start();

// The setup hook: maximizes `main`, creates the data folder, records the
// feature folders, starts prune_at_start, opens the application
// database, watches for termination signals and starts terminal access when
// it is on. A failure that makes the run impossible ends the process.
void app_setup(App& app);

// Called when the run ends, however it ends: stops terminal access and the
// agents' disk scan.
void run_event_callback_exit(App& app);

// The entry point of the executable: the terminal-client switch, then the
// window run with the shell that `make_shell` makes.
int app_main(int argc, char** argv, const std::function<std::unique_ptr<Shell>()>& make_shell);

// A run without a window (the invoke harness, tests): the managed state and
// the setup hook's folders and database, no signal task.
void start_headless(App& app);

}  // namespace fw
