#pragma once
// The window program's shell on Linux: one GTK 3 window holding a WebKitGTK
// web view. The interface is served from the embedded assets under the
// private origin fennowick://localhost, and commands travel over the same
// scheme (see platform/ipc_protocol.hpp). GTK and WebKit stay out of this
// header so that start-up code does not compile against them.
#include <memory>
#include <string_view>

#include "app/shell.hpp"
#include "app/window_ops.hpp"

namespace fw {

namespace gtk {
struct ShellCore;
}

class GtkShell : public Shell, public WindowOps {
 public:
  GtkShell();
  ~GtkShell() override;

  // Creates the window `main` and its web view, loads the entry page, calls
  // `setup`, then serves until the window closes or request_exit is called;
  // then `on_exit`, and answers the exit code. Started with the environment
  // variable FENNOWICK_SELFTEST=<file>, it checks the page's facilities once
  // the page has loaded, writes the outcome as JSON to that file and a
  // screenshot beside it (<file>.png), and exits: 0 when every check passed,
  // 1 when one failed, 2 when the checks did not finish in time. In that mode
  // dialogs answer from the checks' script, the opener only records, and
  // FENNOWICK_SELFTEST_UPDATER_{ENDPOINT,PUBKEY,CA,TARGET} point the updater
  // at the test's own server, key, certificate authority and program file.
  // Outside that mode they are never read: a window run, and the development
  // transport of this program, keep the configured address and key.
  int run(App& app, const std::function<void()>& setup, const std::function<void()>& on_exit) override;

  bool has_window(std::string_view label) override;
  bool maximize(std::string_view label) override;
  void request_exit(int code) override;
  Status open_url(std::string_view url) override;
  void request_attention(std::string_view label) override;

  // Further windows (print windows), their save dialog and printing.
  Status open_window(const WindowSpec& spec) override;
  Status close_window(std::string_view label) override;
  Result<std::optional<std::string>> ask_save_path(std::string_view parent_label, const SaveDialogSpec& spec) override;
  Status print_to_pdf(std::string_view label, const std::string& path) override;

 private:
  std::shared_ptr<gtk::ShellCore> core_;
};

}  // namespace fw
