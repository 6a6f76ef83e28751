// The system's opener through GIO: addresses go to the user's default
// handler; items are revealed through the file manager's D-Bus interface
// (org.freedesktop.FileManager1), else their folder is opened.
#include <gio/gio.h>

#include "platform/gtk/shell_core.hpp"

namespace fw::gtk {

namespace {

Status launch(const std::string& uri, const std::string& shown) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string reason = error ? error->message : "no program handles it";
  g_clear_error(&error);
  return fail("Could not open " + shown + ": " + reason + ".");
}

class GioOpener : public plugins::OpenerProvider {
 public:
  Status open_url(const std::string& url) override { return launch(url, url); }

  Status reveal(const std::vector<std::filesystem::path>& paths) override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus) {
      GVariantBuilder uris;
      g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
      for (const auto& path : paths) {
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        if (uri) g_variant_builder_add(&uris, "s", uri);
        g_free(uri);
      }
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
      g_object_unref(bus);
      if (reply) {
        g_variant_unref(reply);
        return {};
      }
    }
    g_clear_error(&error);
    // No file manager answers on the bus: open the folder that holds the item.
    const std::filesystem::path folder = paths.front().parent_path();
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (!uri) return fail("Could not reveal " + paths.front().string() + ".");
    std::string text(uri);
    g_free(uri);
    return launch(text, paths.front().string());
  }
};

}  // namespace

std::shared_ptr<plugins::OpenerProvider> make_gio_opener() { return std::make_shared<GioOpener>(); }

}  // namespace fw::gtk
