#pragma once
// The further windows of the window program, with their save dialog and
// printing, as the commands see them. The GTK shell implements this beside
// WindowHost (reach it with `window_ops(app)`); a run without a window has
// none. Every operation waits for the window's event loop, so it is called
// from worker threads only, never from the main thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/result.hpp"

namespace fw {

// A further window showing one of the application's own pages.
struct WindowSpec {
  std::string label;
  std::string page;  // the page's path among the embedded files ("print.html")
  std::string title;
  int width = 800;
  int height = 600;
  // Runs in the page's top frame before the page's own scripts.
  std::string init_script;
};

// A save dialog asking for one file.
struct SaveDialogSpec {
  std::string title;
  std::string default_name;
  std::string filter_name;
  std::vector<std::string> extensions;
};

class WindowOps {
 public:
  virtual ~WindowOps() = default;
  // Opens a further window; fails with the reason.
  virtual Status open_window(const WindowSpec& spec) = 0;
  // Closes the window as its own close button would.
  virtual Status close_window(std::string_view label) = 0;
  // Asks where to save: the chosen path, or none when the user cancelled.
  // Fails with "The save dialog closed unexpectedly." or "Cannot save there:
  // {reason}".
  virtual Result<std::optional<std::string>> ask_save_path(std::string_view parent_label,
                                                           const SaveDialogSpec& spec) = 0;
  // Prints the window's page into a PDF file at `path` (18 mm margins at top
  // and bottom, 16 mm at the sides, no dialogs); fails with one sentence.
  virtual Status print_to_pdf(std::string_view label, const std::string& path) = 0;
};

inline WindowOps* window_ops(App& app) { return dynamic_cast<WindowOps*>(app.window_host()); }

}  // namespace fw
