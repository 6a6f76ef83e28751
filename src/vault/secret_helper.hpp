#pragma once
// Terminal access: an HTTP/1 server on 127.0.0.1 at a port the system
// chooses, path /v1, guarded by a bearer token made new at every start.
// Port, token and process id are published in `secret-helper.json` (0600)
// in the application data folder, where the `fennowick secret` client finds
// them. Terminal access is on while the marker `secret-helper.on` exists:
// the user's switch in the window (`secret_cli_access`) writes it, and so
// does the launch when the user's link `~/.local/bin/fennowick` reaches this
// executable (`cli_link_is_current`).
#include <filesystem>
#include <memory>
#include <mutex>

#include "app/app.hpp"
#include "app/result.hpp"

namespace fw {
class LoopbackListener;
}

namespace fw::vault {

// Run as a task at each launch: removes a stale handshake file (one of this
// process's id, or one whose port takes no connection within 300 ms) and
// its temporary sibling, then starts the server when the marker exists.
// Without the marker it writes one first when the client's link reaches
// this executable; otherwise terminal access stays off, with no log line.
Status secret_helper_start(App& app);

// The terminal-access server of this process, kept as managed state: on
// at launch when the marker exists or the link is current
// (`secret_helper_start`), turned on and
// off by `secret_cli_access`, stopped at exit.
class TerminalAccess {
 public:
  TerminalAccess() = default;
  // Stops the server.
  ~TerminalAccess();
  TerminalAccess(const TerminalAccess&) = delete;
  TerminalAccess& operator=(const TerminalAccess&) = delete;

  // Starts the server unless it runs already: binds 127.0.0.1:0, makes the
  // token, writes the handshake file, then accepts connections on the
  // process's io_context; each request is answered on a worker thread.
  // Failures: "Cannot listen on 127.0.0.1: {system's words}. Close some
  // programs or restart Fennowick, then turn terminal access on again.",
  // the file's sentences.
  Status listen(App& app);

  // Stops the server when one runs (its port is closed when this returns;
  // connections already accepted finish on their own) and removes the
  // handshake file when it still names this process. A second call does
  // nothing. Never fails.
  void stop();

  // Whether the server runs now.
  bool running() const;

 private:
  // Held for the whole of one start or stop, so that two starts never both
  // bind and leave a server nobody owns. Taken before `mutex_`.
  std::mutex start_mutex_;
  mutable std::mutex mutex_;
  std::shared_ptr<LoopbackListener> listener_;
  std::filesystem::path data_dir_;
};

// The body of `secret_cli_access`: on writes the marker and starts the
// server; off removes the marker and stops it.
Status set_terminal_access(App& app, bool on);

}  // namespace fw::vault
