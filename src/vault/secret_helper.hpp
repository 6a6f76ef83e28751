#pragma once
#include "app/app.hpp"
#include "app/result.hpp"

namespace fw::vault {

// Run as a task at each launch: removes a stale handshake file and starts the
// terminal-access server when the user turned terminal access on.
Status secret_helper_start(App& app);

// Stops the terminal-access server when one runs and removes the handshake
// file this process wrote. A second call does nothing. Never fails.
void stop_secret_helper();

}  // namespace fw::vault
