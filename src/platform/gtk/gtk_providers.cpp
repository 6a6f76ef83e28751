// The plugins' desktop services with GTK: message and file dialogs, the
// clipboard and the window's state. Every GTK call happens on the main
// thread; callers on other threads are queued there.
#include <gtk/gtk.h>

#include <cctype>

#include "base/ascii.hpp"
#include "platform/gtk/shell_core.hpp"
#include "webui/app_config.hpp"

namespace fw::gtk {

namespace {

using plugins::FileDialog;
using plugins::MessageDialog;

// Runs `work` on the main thread, now if already there.
void on_main(const std::shared_ptr<MainQueue>& queue, std::function<void()> work) { queue->post(std::move(work)); }

// A label that names an open further window gives that window; an empty label, an unknown one or
// an entry without a window falls back to the main window. With the main window gone too the
// result is null, which GTK takes as a dialog without a parent.
GtkWindow* parent_of(const std::shared_ptr<ShellCore>& core, std::string_view label = {}) {
  if (!label.empty()) {
    auto it = core->extra_windows.find(label);
    if (it != core->extra_windows.end() && it->second.window) return GTK_WINDOW(it->second.window);
  }
  return core->window ? GTK_WINDOW(core->window) : nullptr;
}

// "png" → "*.[pP][nN][gG]": file chooser patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
  // Letters become a two-way bracket and other characters stay as they are, so "7z" gives
  // "*.7[zZ]" and "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]".
  std::string out = "*.";
  for (char c : extension) {
    if (ascii_letter(c)) {
      out += '[';
      out += ascii_lower(c);
      out += ascii_upper(c);
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

// Holds the core weakly because the core owns the plugin host and the host owns its providers: a
// strong reference here would close a cycle that nothing frees. Each dialog's callback lives on
// the heap as the data of its "response" signal and is freed with that connection, not by the
// handler.
class GtkDialogs : public plugins::DialogProvider {
 public:
  explicit GtkDialogs(std::weak_ptr<ShellCore> core) : core_(std::move(core)) {}

  // Returns before the user has answered; `done` is called later from the "response" handler on
  // the main thread. If the core is gone, `done` gets the failure at once, on the caller's thread.
  void message(MessageDialog dialog, std::function<void(Result<std::string>)> done) override {
    auto core = core_.lock();
    if (!core) return done(fail("The window is gone."));
    on_main(core->queue, [core, dialog = std::move(dialog), done = std::move(done)]() mutable {
      // A kind other than "error" and "warning" is shown as plain information.
      GtkMessageType type = dialog.kind == "error"     ? GTK_MESSAGE_ERROR
                            : dialog.kind == "warning" ? GTK_MESSAGE_WARNING
                                                       : GTK_MESSAGE_INFO;
      GtkWidget* box =
          gtk_message_dialog_new(parent_of(core), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                 type, GTK_BUTTONS_NONE, "%s", dialog.message.c_str());
      gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
      // Each button's response id is its index in the list, which the handler below uses to look
      // the answer up again. GTK's own response ids are negative and so cannot be mistaken for a
      // button.
      for (size_t i = 0; i < dialog.buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(box), dialog.buttons[i].label.c_str(), static_cast<int>(i));
      // The last button is the one the Enter key activates, so the order of the list matters to
      // the caller.
      if (!dialog.buttons.empty())
        gtk_dialog_set_default_response(GTK_DIALOG(box), static_cast<int>(dialog.buttons.size() - 1));
      struct State {
        MessageDialog dialog;
        std::function<void(Result<std::string>)> done;
      };
      // The move empties `dialog`, so it has to come after the title, text and buttons have been
      // read from it.
      auto* state = new State{std::move(dialog), std::move(done)};
      g_signal_connect_data(
          box, "response", G_CALLBACK(+[](GtkDialog* self, int response, gpointer data) {
            auto* s = static_cast<State*>(data);
            // With two buttons, response 1 gives the second button's answer, while closing the box
            // sends GTK_RESPONSE_DELETE_EVENT (-4), which fails the range check and gives the
            // `dismissed` answer.
            std::string answer = response >= 0 && static_cast<size_t>(response) < s->dialog.buttons.size()
                                     ? s->dialog.buttons[static_cast<size_t>(response)].answer
                                     : s->dialog.dismissed;
            // The callback is taken out before it is called, so a further response during or after
            // the call finds it empty and `done` runs once. Destroying the box lets go of the
            // connection that owns the state, so that comes last.
            if (s->done) std::exchange(s->done, nullptr)(answer);
            gtk_widget_destroy(GTK_WIDGET(self));
          }),
          state, [](gpointer data, GClosure*) { delete static_cast<State*>(data); }, GConnectFlags(0));
      gtk_widget_show(box);
    });
  }

  // A cancelled dialog is reported as an empty list, not as a failure.
  void open(FileDialog dialog, std::function<void(Result<std::vector<std::string>>)> done) override {
    run_chooser(std::move(dialog), false,
                [done = std::move(done)](std::vector<std::string> picked) { done(std::move(picked)); });
  }

  // Uses the first picked path; a cancelled dialog gives an empty optional, again not a failure.
  void save(FileDialog dialog, std::function<void(Result<std::optional<std::string>>)> done) override {
    run_chooser(std::move(dialog), true, [done = std::move(done)](std::vector<std::string> picked) {
      done(picked.empty() ? std::nullopt : std::optional<std::string>(picked.front()));
    });
  }

 private:
  // Shared by open and save: builds the native chooser on the main thread and hands over the
  // picked paths when it answers. Cancelling and a core that is gone both give an empty list, so
  // the callers cannot tell the two apart.
  void run_chooser(FileDialog dialog, bool save, std::function<void(std::vector<std::string>)> done) {
    auto core = core_.lock();
    if (!core) return done({});
    on_main(core->queue, [core, dialog = std::move(dialog), save, done = std::move(done)]() mutable {
      GtkFileChooserAction action = save               ? GTK_FILE_CHOOSER_ACTION_SAVE
                                    : dialog.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                       : GTK_FILE_CHOOSER_ACTION_OPEN;
      const char* title = dialog.title.empty() ? (save ? "Save" : "Open") : dialog.title.c_str();
      // The native chooser is not a widget: this call returns a reference that belongs to the code
      // here, and the response handler gives it back. Until then that reference keeps the chooser
      // alive after this function has returned.
      GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title, parent_of(core, dialog.parent), action,
                                                                  save ? "_Save" : "_Open", "_Cancel");
      GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
      gtk_file_chooser_set_select_multiple(fc, !save && dialog.multiple);
      gtk_file_chooser_set_create_folders(fc, dialog.can_create_directories);
      if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
      for (const auto& f : dialog.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        // The extension "*" is passed on as the bare pattern "*", which also matches names without
        // a dot; as "*." plus the extension it would not.
        for (const auto& ext : f.extensions)
          gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : any_case_pattern(ext).c_str());
        gtk_file_chooser_add_filter(fc, filter);
      }
      // The path may be a folder or a file. "/tmp" opens the chooser in that folder; "/tmp/a.pdf"
      // opens /tmp and, when saving, fills in the name "a.pdf". A bare "a.pdf" has no parent
      // folder, so only the name is filled in. The error code overloads keep an unreadable path
      // from throwing.
      if (dialog.default_path && !dialog.default_path->empty()) {
        std::filesystem::path given(*dialog.default_path);
        std::error_code ec;
        if (std::filesystem::is_directory(given, ec)) {
          gtk_file_chooser_set_current_folder(fc, given.c_str());
        } else {
          if (given.has_parent_path() && std::filesystem::is_directory(given.parent_path(), ec))
            gtk_file_chooser_set_current_folder(fc, given.parent_path().c_str());
          // A file to save need not exist yet, so its name is only suggested; a file to open is
          // selected only if it is there.
          if (save)
            gtk_file_chooser_set_current_name(fc, given.filename().c_str());
          else if (std::filesystem::exists(given, ec))
            gtk_file_chooser_set_filename(fc, given.c_str());
        }
      }
      auto* callback = new std::function<void(std::vector<std::string>)>(std::move(done));
      g_signal_connect_data(
          chooser, "response", G_CALLBACK(+[](GtkNativeDialog* self, int response, gpointer data) {
            auto* cb = static_cast<std::function<void(std::vector<std::string>)>*>(data);
            std::vector<std::string> picked;
            // Any other response, such as cancel or closing the dialog, leaves the list empty.
            if (response == GTK_RESPONSE_ACCEPT) {
              GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(self));
              // GTK hands over both the list and its strings: each string is freed here once
              // copied, and g_slist_free then frees the links alone.
              for (GSList* it = files; it; it = it->next) {
                picked.emplace_back(static_cast<char*>(it->data));
                g_free(it->data);
              }
              g_slist_free(files);
            }
            // Emptied before the call, as in the message box, so the callback cannot run twice.
            // The unref after it drops the reference taken when the chooser was made.
            if (*cb) std::exchange(*cb, nullptr)(std::move(picked));
            g_object_unref(self);
          }),
          callback,
          [](gpointer data, GClosure*) { delete static_cast<std::function<void(std::vector<std::string>)>*>(data); },
          GConnectFlags(0));
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    });
  }

  std::weak_ptr<ShellCore> core_;
};

// Needs the queue alone and not the core: the clipboard belongs to the display, so it can be used
// whether or not a window is open.
class GtkClipboardProvider : public plugins::ClipboardProvider {
 public:
  explicit GtkClipboardProvider(std::shared_ptr<MainQueue> queue) : queue_(std::move(queue)) {}

  void read_text(std::function<void(Result<std::optional<std::string>>)> done) override {
    on_main(queue_, [done = std::move(done)]() mutable {
      // The request is asynchronous, so the callback moves to the heap and travels as the user
      // data. GTK calls back once, and the unique_ptr there frees it even if `done` throws.
      auto* cb = new std::function<void(Result<std::optional<std::string>>)>(std::move(done));
      gtk_clipboard_request_text(
          gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
          [](GtkClipboard*, const gchar* text, gpointer data) {
            std::unique_ptr<std::function<void(Result<std::optional<std::string>>)>> owned(
                static_cast<std::function<void(Result<std::optional<std::string>>)>*>(data));
            (*owned)(text ? std::optional<std::string>(text) : std::nullopt);
          },
          cb);
    });
  }

  // Success means the text was set as the clipboard's content. Asking that it can be stored, with
  // a null target list standing for all formats, lets a clipboard manager keep it after the
  // program ends.
  void write_text(std::string text, std::function<void(Status)> done) override {
    on_main(queue_, [text = std::move(text), done = std::move(done)] {
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
      gtk_clipboard_set_can_store(clipboard, nullptr, 0);
      done({});
    });
  }

  // Takes either raw RGBA pixels, when `rgba_size` is set, or an encoded image whose format the
  // loader detects. Both ways end in a pixbuf with one reference held here, released once the
  // clipboard has its own.
  void write_image(plugins::ClipboardImage image, std::function<void(Status)> done) override {
    on_main(queue_, [image = std::move(image), done = std::move(done)]() mutable {
      GdkPixbuf* pixbuf = nullptr;
      if (image.rgba_size) {
        // The pixbuf reads the pixels in place without copying, so the bytes move into a heap
        // string that its destroy callback frees. Rows are w * 4 bytes apart: a 2 by 3 image has
        // rows of 8 bytes and needs 24 in all.
        auto [w, h] = *image.rgba_size;
        auto* bytes = new std::string(std::move(image.bytes));
        pixbuf = gdk_pixbuf_new_from_data(
            reinterpret_cast<const guchar*>(bytes->data()), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(w),
            static_cast<int>(h), static_cast<int>(w * 4),
            [](guchar*, gpointer data) { delete static_cast<std::string*>(data); }, bytes);
      } else {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        GError* error = nullptr;
        // Decoding is finished only by a successful close, so both calls must succeed before the
        // pixbuf is asked for.
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(image.bytes.data()), image.bytes.size(),
                                    &error) &&
            gdk_pixbuf_loader_close(loader, &error)) {
          pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
          // The loader owns the pixbuf it returns; without this reference the image would go away
          // with the loader below.
          if (pixbuf) g_object_ref(pixbuf);
        } else {
          gdk_pixbuf_loader_close(loader, nullptr);
        }
        // The message is copied out before the error that holds it is cleared.
        std::string reason = error ? error->message : "unknown format";
        g_clear_error(&error);
        g_object_unref(loader);
        if (!pixbuf) return done(fail("The image could not be read: " + reason + "."));
      }
      if (!pixbuf) return done(fail("The image could not be made."));
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      gtk_clipboard_set_image(clipboard, pixbuf);
      gtk_clipboard_set_can_store(clipboard, nullptr, 0);
      g_object_unref(pixbuf);
      done({});
    });
  }

 private:
  std::shared_ptr<MainQueue> queue_;
};

// Turns GTK's logical units into device pixels: at scale 2, a rectangle at 10, 20 sized 300 by 200
// becomes 20, 40 sized 600 by 400.
plugins::Rect scaled(const GdkRectangle& r, int scale) {
  return plugins::Rect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
}

class GtkWindowProvider : public plugins::WindowProvider {
 public:
  explicit GtkWindowProvider(std::weak_ptr<ShellCore> core) : core_(std::move(core)) {}

  // Collects the window's state, the monitors and the pointer in one go on the main thread, so the
  // values belong to the same moment. Positions and sizes are reported in device pixels.
  void snapshot(std::string label, std::function<void(Result<plugins::WindowSnapshot>)> done) override {
    with_window(
        std::move(label),
        [done = std::move(done)](GtkWindow* w) mutable {
          plugins::WindowSnapshot s;
          GtkWidget* widget = GTK_WIDGET(w);
          int scale = gtk_widget_get_scale_factor(widget);
          s.scale = scale;
          s.title = gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
          int x = 0, y = 0, width = 0, height = 0;
          gtk_window_get_position(w, &x, &y);
          gtk_window_get_size(w, &width, &height);
          s.inner = plugins::Rect{x * scale, y * scale, width * scale, height * scale};
          // Without a GDK window, which exists only once the widget is realized, the outer frame
          // stays equal to the inner one and the state flags below keep their defaults.
          s.outer = s.inner;
          GdkWindow* gdk = gtk_widget_get_window(widget);
          if (gdk) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk, &frame);
            s.outer = scaled(frame, scale);
            GdkWindowState state = gdk_window_get_state(gdk);
            s.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
            s.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
            s.always_on_top = state & GDK_WINDOW_STATE_ABOVE;
          }
          s.maximized = gtk_window_is_maximized(w);
          s.focused = gtk_window_is_active(w);
          s.visible = gtk_widget_get_visible(widget);
          s.decorated = gtk_window_get_decorated(w);
          s.resizable = gtk_window_get_resizable(w);
          s.maximizable = s.resizable;
          s.minimizable = true;
          s.closable = gtk_window_get_deletable(w);
          s.enabled = gtk_widget_get_sensitive(widget);
          GtkSettings* settings = gtk_settings_get_default();
          gboolean prefer_dark = FALSE;
          gchar* theme = nullptr;
          if (settings)
            g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme,
                         nullptr);
          // Dark if the setting asks for it or the theme's name says so, as "Adwaita-dark" does.
          // The name is a copy made by g_object_get, hence the g_free, which accepts null.
          bool dark = prefer_dark || (theme && std::string_view(theme).find("dark") != std::string_view::npos) ||
                      (theme && std::string_view(theme).find("Dark") != std::string_view::npos);
          g_free(theme);
          s.theme = dark ? "dark" : "light";
          GdkDisplay* display = gtk_widget_get_display(widget);
          GdkMonitor* current = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
          GdkMonitor* primary = gdk_display_get_primary_monitor(display);
          int n = gdk_display_get_n_monitors(display);
          for (int i = 0; i < n; ++i) {
            GdkMonitor* m = gdk_display_get_monitor(display, i);
            plugins::MonitorInfo info;
            // Each monitor is scaled by its own factor, not the window's, as monitors of different
            // density can stand side by side.
            int ms = gdk_monitor_get_scale_factor(m);
            GdkRectangle geometry, work;
            gdk_monitor_get_geometry(m, &geometry);
            gdk_monitor_get_workarea(m, &work);
            info.geometry = scaled(geometry, ms);
            info.work_area = scaled(work, ms);
            info.scale = ms;
            const char* model = gdk_monitor_get_model(m);
            // The model may be unknown; the first monitor is then called "Monitor 1".
            info.name = model ? model : "Monitor " + std::to_string(i + 1);
            s.monitors.push_back(std::move(info));
            if (m == current) s.current_monitor = i;
            if (m == primary) s.primary_monitor = i;
          }
          // Some displays, Wayland ones among them, report no primary monitor; the first then
          // stands in for it.
          if (s.primary_monitor < 0 && n > 0) s.primary_monitor = 0;
          if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
            if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
              int px = 0, py = 0;
              gdk_device_get_position(pointer, nullptr, &px, &py);
              s.cursor = std::pair{px * scale, py * scale};
            }
          }
          s.windows = {std::string(webui::app_config().window.label)};
          done(std::move(s));
        },
        [done](std::string sentence) { done(fail(std::move(sentence))); });
  }

  void set_title(std::string label, std::string title, std::function<void(Status)> done) override {
    with_window(
        std::move(label),
        [title = std::move(title), done](GtkWindow* w) {
          gtk_window_set_title(w, title.c_str());
          done({});
        },
        [done](std::string sentence) { done(fail(std::move(sentence))); });
  }

  // The state is read inside the queued work, so the choice rests on how the window stands when
  // the change is made, not when the call came in.
  void toggle_maximize(std::string label, std::function<void(Status)> done) override {
    with_window(
        std::move(label),
        [done](GtkWindow* w) {
          if (gtk_window_is_maximized(w)) {
            gtk_window_unmaximize(w);
          } else {
            gtk_window_maximize(w);
          }
          done({});
        },
        [done](std::string sentence) { done(fail(std::move(sentence))); });
  }

 private:
  // Calls exactly one of `work` and `refuse`. The label must be that of the main window; further
  // windows are refused here even while they are open. The window is checked once the work runs,
  // since it may have closed while the work was queued.
  template <class F, class E>
  void with_window(std::string label, F work, E refuse) {
    auto core = core_.lock();
    if (!core) return refuse("The window is gone.");
    on_main(core->queue,
            [core, label = std::move(label), work = std::move(work), refuse = std::move(refuse)]() mutable {
              if (label != webui::app_config().window.label || !core->window)
                return refuse("There is no window " + label + ".");
              work(GTK_WINDOW(core->window));
            });
  }

  std::weak_ptr<ShellCore> core_;
};

// Exit and restart from the process plugin, on the main thread.
class ShellProcess : public plugins::ProcessControl {
 public:
  explicit ShellProcess(std::weak_ptr<ShellCore> core) : core_(std::move(core)) {}
  void exit(int code) override {
    if (auto core = core_.lock()) core->queue->post([core, code] { core->quit(code); });
  }
  void restart() override {
    if (auto core = core_.lock())
      core->queue->post([core] {
        // Set before quitting: end_run reads it after the main loop has ended and then starts the
        // program again.
        core->restart = true;
        // The self-test ends its run itself, once its result is written.
        if (!core->selftest_output) core->quit(0);
      });
  }

 private:
  std::weak_ptr<ShellCore> core_;
};

}  // namespace

std::shared_ptr<plugins::ProcessControl> make_process_control(const std::shared_ptr<ShellCore>& core) {
  return std::make_shared<ShellProcess>(core);
}

std::shared_ptr<plugins::DialogProvider> make_dialogs(const std::shared_ptr<ShellCore>& core) {
  return std::make_shared<GtkDialogs>(core);
}

std::shared_ptr<plugins::ClipboardProvider> make_clipboard(std::shared_ptr<MainQueue> queue) {
  return std::make_shared<GtkClipboardProvider>(std::move(queue));
}

std::shared_ptr<plugins::WindowProvider> make_window_provider(const std::shared_ptr<ShellCore>& core) {
  return std::make_shared<GtkWindowProvider>(core);
}

}  // namespace fw::gtk
