#pragma once
// What the plugins ask of the desktop: dialogs, the clipboard, the window,
// the system's opener and the process. The GTK shell implements these on its
// main thread; a run without a display answers that it has none; the window
// self-test scripts them. Every method may be called from any thread and
// calls `done` exactly once, from any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/result.hpp"

namespace fw::plugins {

// One button of a message dialog: its label and the answer it gives.
struct DialogButton {
  std::string label;
  std::string answer;
};

struct MessageDialog {
  std::string title;
  std::string message;
  std::string kind = "info";  // info, warning or error
  std::vector<DialogButton> buttons;
  // The answer when the dialog is closed without a button.
  std::string dismissed;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialog {
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;
  bool directory = false;
  bool multiple = false;
  bool can_create_directories = true;
  // The label of the window the dialog belongs to; the main window when
  // empty or gone.
  std::string parent;
};

class DialogProvider {
 public:
  virtual ~DialogProvider() = default;
  // Answers the answer of the button chosen.
  virtual void message(MessageDialog dialog, std::function<void(Result<std::string>)> done) = 0;
  // Answers the chosen paths; none when the user cancelled.
  virtual void open(FileDialog dialog, std::function<void(Result<std::vector<std::string>>)> done) = 0;
  virtual void save(FileDialog dialog, std::function<void(Result<std::optional<std::string>>)> done) = 0;
};

// An image for the clipboard: encoded file bytes (PNG, JPEG, …), or RGBA
// pixels of the given size.
struct ClipboardImage {
  std::string bytes;
  std::optional<std::pair<uint32_t, uint32_t>> rgba_size;
};

class ClipboardProvider {
 public:
  virtual ~ClipboardProvider() = default;
  // None when the clipboard holds no text.
  virtual void read_text(std::function<void(Result<std::optional<std::string>>)> done) = 0;
  virtual void write_text(std::string text, std::function<void(Status)> done) = 0;
  virtual void write_image(ClipboardImage image, std::function<void(Status)> done) = 0;
};

// Rectangles in physical pixels.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct MonitorInfo {
  std::string name;
  Rect geometry;
  Rect work_area;
  double scale = 1;
};

// The state of a window at one moment.
struct WindowSnapshot {
  std::string title;
  Rect inner, outer;
  double scale = 1;
  bool maximized = false, minimized = false, fullscreen = false, focused = false, visible = false;
  bool decorated = true, resizable = true, maximizable = true, minimizable = true, closable = true;
  bool always_on_top = false, enabled = true;
  std::optional<std::string> theme;  // "light" or "dark"
  std::vector<MonitorInfo> monitors;
  int current_monitor = -1;
  int primary_monitor = -1;
  std::optional<std::pair<int, int>> cursor;
  std::vector<std::string> windows;  // labels of every window
};

class WindowProvider {
 public:
  virtual ~WindowProvider() = default;
  virtual void snapshot(std::string label, std::function<void(Result<WindowSnapshot>)> done) = 0;
  virtual void set_title(std::string label, std::string title, std::function<void(Status)> done) = 0;
  virtual void toggle_maximize(std::string label, std::function<void(Status)> done) = 0;
};

class OpenerProvider {
 public:
  virtual ~OpenerProvider() = default;
  // Hands the address to the system's default handler. May block briefly.
  virtual Status open_url(const std::string& url) = 0;
  // Shows the items selected in their folder. May block briefly.
  virtual Status reveal(const std::vector<std::filesystem::path>& paths) = 0;
};

class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  virtual void exit(int code) = 0;
  // Ends the run and starts the program anew.
  virtual void restart() = 0;
};

// The sentence of a run without a display.
inline std::string needs_display(std::string_view what) {
  return std::string(what) + " needs a graphical display, and this run has none.";
}

}  // namespace fw::plugins
