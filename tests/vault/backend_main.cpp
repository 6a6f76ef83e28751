// A Fennowick back end whose window is a script: the real start-up path
// (terminal-client switch, setup hook, signal watcher, terminal access at
// launch, exit callback) under a shell without GTK. Started under the name
// `fennowick` or with `secret` it is the terminal client, as the real
// executable is.
//
//   FW_TEST_WINDOW_SCRIPT  the script file (see scripted_window.hpp)
//   FW_TEST_WINDOW_LOG     where every exchange is appended
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "scripted_window.hpp"
#include "startup/startup.hpp"

namespace {

class HeadlessShell : public fw::Shell {
 public:
  int run(fw::App& app, const std::function<void()>& setup, const std::function<void()>& on_exit) override {
    const char* script = std::getenv("FW_TEST_WINDOW_SCRIPT");
    const char* log = std::getenv("FW_TEST_WINDOW_LOG");
    if (script && log) fw::vault::set_window_exchanges(fw::vault::test::ScriptedWindow::from_files(script, log));
    (void)app;
    setup();
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return exit_code_.has_value(); });
    on_exit();
    return *exit_code_;
  }
  bool has_window(std::string_view) override { return false; }
  bool maximize(std::string_view) override { return false; }
  void request_attention(std::string_view) override {}
  void request_exit(int code) override {
    std::lock_guard lock(mutex_);
    if (!exit_code_) exit_code_ = code;
    cv_.notify_all();
  }
  fw::Status open_url(std::string_view) override { return fw::fail("There is no window."); }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<int> exit_code_;
};

}  // namespace

int main(int argc, char** argv) {
  return fw::app_main(argc, argv, [] { return std::make_unique<HeadlessShell>(); });
}
