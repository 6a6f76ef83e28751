#pragma once
// The window program as start-up sees it. The GTK/WebKitGTK shell in
// src/platform implements it; nothing above this interface knows GTK.
#include <functional>
#include <memory>

#include "app/app.hpp"

namespace fw {

class Shell : public WindowHost {
 public:
  // Runs the event loop on the calling (main) thread. When the loop is ready
  // the shell creates the window `main`, then calls `setup` (the setup hook),
  // then serves invocations through the dispatcher. `on_exit` runs on the main
  // thread when the run ends, whatever ended it. Answers the exit code.
  virtual int run(App& app, const std::function<void()>& setup, const std::function<void()>& on_exit) = 0;
};

}  // namespace fw
