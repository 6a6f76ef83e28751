// The clipboard and opener plugins.
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/plugins/plugin_host.hpp"

namespace fw::plugins {

namespace {

// The pointer is borrowed and the providers keep ownership. It is null when there is no clipboard,
// so each handler tests it before use.
ClipboardProvider* clipboard_of(PluginCall& call) { return call.host().providers().clipboard.get(); }

void read_text(const std::shared_ptr<PluginCall>& call) {
  auto* clipboard = clipboard_of(*call);
  if (!clipboard) return call->answer(fail(needs_display("The clipboard")));
  // The callback captures the shared pointer by value, which keeps the call alive until the
  // provider reports back. The outer Result tells whether reading worked and the inner optional
  // whether there was text; a clipboard without text is reported as an error, not as null.
  clipboard->read_text([call](Result<std::optional<std::string>> text) {
    if (!text) return call->answer(text.take_error());
    if (!*text) return call->answer(fail("The clipboard holds no text."));
    call->answer(Json(std::move(**text)));
  });
}

void write_text(const std::shared_ptr<PluginCall>& call) {
  auto text = call->arg<std::string>("text");
  call->optional_arg<std::string>("label");
  auto* clipboard = clipboard_of(*call);
  if (!clipboard) return call->answer(fail(needs_display("The clipboard")));
  clipboard->write_text(std::move(text), [call](Status done) {
    // Both branches are spelled as Result<Json> because the conditional operator needs one common
    // type.
    call->answer(done ? Result<Json>(Json(nullptr)) : Result<Json>(done.take_error()));
  });
}

// The image: a raw body of encoded image bytes (PNG, JPEG, …), or of RGBA
// pixels with the headers `width` and `height`; or JSON {image: {rgba,
// width, height}} or {image: [bytes]}.
Result<ClipboardImage> image_arg(PluginCall& call) {
  ClipboardImage image;
  // Accepts a whole decimal number from 1 to 65535. Trailing characters leave *end non-zero, so
  // "12px" is refused, as are "0" and "65536". The empty string is tested separately because
  // strtoul returns 0 for it without an error.
  auto to_size = [](const std::string& text) -> std::optional<uint32_t> {
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end || v == 0 || v > 65535) return std::nullopt;
    return static_cast<uint32_t>(v);
  };
  if (const std::string* raw = call.call().raw_body()) {
    image.bytes = *raw;
    auto width = call.call().header("width"), height = call.call().header("height");
    // One header is enough to mark the body as raw pixels, so a lone width is refused and not
    // taken for an encoded image. With neither header the bytes stay encoded and rgba_size stays
    // unset.
    if (width || height) {
      auto w = width ? to_size(*width) : std::nullopt, h = height ? to_size(*height) : std::nullopt;
      if (!w || !h) return fail("The image's width and height must be whole numbers from 1 to 65535.");
      image.rgba_size = std::pair{*w, *h};
    }
  } else {
    auto value = call.arg<Json>("image");
    // Each array element is decoded as one uint8_t and becomes one byte of the result.
    auto bytes_of = [](const Json& list) {
      std::string out;
      for (const auto& b : list) out.push_back(static_cast<char>(json::decode<uint8_t>(b)));
      return out;
    };
    if (value.is_array()) {
      image.bytes = bytes_of(value);
    } else if (value.is_object() && value.contains("rgba")) {
      image.bytes = bytes_of(value["rgba"]);
      // A missing width or height is read as 0. The pixel count then comes to 0, so the size check
      // below refuses any pixels that were sent.
      image.rgba_size = std::pair{json::decode<uint32_t>(value.value("width", Json(0))),
                                  json::decode<uint32_t>(value.value("height", Json(0)))};
    } else {
      return fail(
          "invalid args `image` for command `plugin:clipboard-manager|write_image`: expected image bytes "
          "or {rgba, width, height}");
    }
  }
  // Four bytes per pixel: an image of 2 by 3 needs exactly 24 bytes. Encoded images have no
  // rgba_size and skip this test.
  if (image.rgba_size && image.bytes.size() != uint64_t{image.rgba_size->first} * image.rgba_size->second * 4)
    return fail("The image's pixels do not match its width and height.");
  // Also catches a pixel image of size 0 with no bytes, which passes the size check because 0
  // equals 0.
  if (image.bytes.empty()) return fail("The image is empty.");
  return image;
}

void write_image(const std::shared_ptr<PluginCall>& call) {
  // Arguments are decoded before the clipboard is looked up, so a malformed image gets its own
  // message even when there is no display.
  auto image = image_arg(*call);
  if (!image) return call->answer(image.take_error());
  auto* clipboard = clipboard_of(*call);
  if (!clipboard) return call->answer(fail(needs_display("The clipboard")));
  clipboard->write_image(std::move(*image), [call](Status done) {
    call->answer(done ? Result<Json>(Json(nullptr)) : Result<Json>(done.take_error()));
  });
}

// The address must be one the opener's scope allows; `with` (a program to
// open it with) is not offered: the system's default handler opens it.
Result<Json> open_url(PluginCall& call) {
  auto url = call.arg<std::string>("url");
  // An empty `with` counts as not given.
  if (auto with = call.optional_arg<std::string>("with"); with && !with->empty())
    return fail("Opening an address with a chosen program is not supported; the system's default is used.");
  // The scope comes from the ACL, whose opener entries cover mailto, tel, http and https. The
  // check must stay ahead of the opener call, so that a refused address is never handed on.
  FW_TRY_STATUS(check_url(url, call.scope()));
  auto& opener = call.host().providers().opener;
  if (!opener) return fail("Could not open " + url + ": no program handles it.");
  FW_TRY_STATUS(opener->open_url(url));
  return Json(nullptr);
}

// {path} or {paths}: each must be an absolute path of an existing item.
Result<Json> reveal_item_in_dir(PluginCall& call) {
  std::vector<std::string> given;
  // Both keys may be given together: the entries of `paths` come first and `path` is added at the
  // end.
  if (auto paths = call.optional_arg<std::vector<std::string>>("paths")) given = *paths;
  if (auto path = call.optional_arg<std::string>("path")) given.push_back(*path);
  if (given.empty()) return fail("command plugin:opener|reveal_item_in_dir missing required key paths");
  std::vector<std::filesystem::path> items;
  for (const auto& p : given) {
    std::error_code ec;
    // The emptiness test must come first, since front() on an empty string is undefined.
    // symlink_status does not follow links, so a dangling link still counts as an item. The
    // overload with an error code does not throw. One bad path refuses the whole request before
    // anything is revealed.
    if (p.empty() || p.front() != '/' || !std::filesystem::exists(std::filesystem::symlink_status(p, ec)))
      return fail("Could not reveal " + p + ": there is no such file or folder.");
    items.emplace_back(p);
  }
  auto& opener = call.host().providers().opener;
  if (!opener) return fail("Could not reveal " + given.front() + ": no file manager is available.");
  FW_TRY_STATUS(opener->reveal(items));
  return Json(nullptr);
}

// These handlers take the shared call directly because the provider finishes them later through a
// callback.
constexpr PluginCommand kClipboard[] = {
    {"plugin:clipboard-manager|read_text", PluginRun::Inline, read_text},
    {"plugin:clipboard-manager|write_text", PluginRun::Inline, write_text},
    {"plugin:clipboard-manager|write_image", PluginRun::Inline, write_image},
};

// These handlers return their result directly, after disk lookups and the opener's own work, and
// are marked to run on a worker.
constexpr PluginCommand kOpener[] = {
    {"plugin:opener|open_url", PluginRun::Worker, answer_with<open_url>},
    {"plugin:opener|reveal_item_in_dir", PluginRun::Worker, answer_with<reveal_item_in_dir>},
};

}  // namespace

std::span<const PluginCommand> clipboard_commands() { return kClipboard; }
std::span<const PluginCommand> opener_commands() { return kOpener; }

}  // namespace fw::plugins
