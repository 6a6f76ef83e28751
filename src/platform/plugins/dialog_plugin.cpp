// The dialog plugin: message boxes, and the native open and save dialogs.
// A path the user picks becomes usable by the file-system plugin for the rest
// of the run (a folder with everything below it).
#include <nlohmann/json.hpp>

#include "platform/plugins/plugin_host.hpp"
#include "webui/app_config.hpp"

namespace fw::plugins {

namespace {

// An empty label counts as missing, so a button never ends up blank through this helper.
std::string label_or(const std::optional<std::string>& label, std::string_view fallback) {
  return label && !label->empty() ? *label : std::string(fallback);
}

// The buttons of a message dialog: a standard set by name ("Ok", "OkCancel",
// "YesNo", "YesNoCancel"), whose answers are those names' parts, or custom
// labels {ok, cancel, yes, no}, which answer with their labels.
Result<MessageDialog> message_dialog(PluginCall& call) {
  MessageDialog dialog;
  dialog.message = call.arg<std::string>("message");
  dialog.title = call.optional_arg<std::string>("title").value_or(std::string(webui::app_config().product_name));
  dialog.kind = call.optional_arg<std::string>("kind").value_or("info");
  if (dialog.kind != "info" && dialog.kind != "warning" && dialog.kind != "error")
    return fail("invalid args `kind` for command `plugin:dialog|message`: unknown variant `" + dialog.kind +
                "`, expected one of `info`, `warning`, `error`");
  auto ok_label = call.optional_arg<std::string>("okLabel");
  auto cancel_label = call.optional_arg<std::string>("cancelLabel");
  // A call that names no buttons gets the single "Ok" button.
  Json buttons = call.optional_arg<Json>("buttons").value_or(Json("Ok"));
  if (buttons.is_string()) {
    std::string set = buttons.get<std::string>();
    if (set == "Ok") {
      // Each button pairs the label shown with the answer sent back. With an okLabel of "Save" the
      // button reads Save, but the page still receives "Ok".
      dialog.buttons = {{label_or(ok_label, "OK"), "Ok"}};
      dialog.dismissed = "Ok";
    } else if (set == "OkCancel") {
      // In the sets with several buttons the negative choice comes first and the affirmative one
      // last, and `dismissed` matches the first button's answer. Custom okLabel and cancelLabel
      // values apply to Ok and OkCancel only; the Yes and No sets ignore them.
      dialog.buttons = {{label_or(cancel_label, "Cancel"), "Cancel"}, {label_or(ok_label, "OK"), "Ok"}};
      dialog.dismissed = "Cancel";
    } else if (set == "YesNo") {
      dialog.buttons = {{"No", "No"}, {"Yes", "Yes"}};
      dialog.dismissed = "No";
    } else if (set == "YesNoCancel") {
      dialog.buttons = {{"Cancel", "Cancel"}, {"No", "No"}, {"Yes", "Yes"}};
      dialog.dismissed = "Cancel";
    } else {
      return fail("invalid args `buttons` for command `plugin:dialog|message`: unknown variant `" + set +
                  "`, expected one of `Ok`, `OkCancel`, `YesNo`, `YesNoCancel`");
    }
  } else if (buttons.is_object()) {
    // This fixed order decides the layout, not the order of keys in the page's object. {ok:
    // "Save", cancel: "Discard"} gives Discard, then Save. Labels that are not strings are
    // skipped.
    for (const char* key : {"cancel", "no", "yes", "ok"}) {
      if (auto it = buttons.find(key); it != buttons.end() && it->is_string())
        dialog.buttons.push_back({it->get<std::string>(), it->get<std::string>()});
    }
    if (dialog.buttons.empty())
      return fail("invalid args `buttons` for command `plugin:dialog|message`: no button has a label");
    // The check above ensures that there is a first button. It is the most negative one given;
    // with only {ok: "Got it"} the value is "Got it".
    dialog.dismissed = dialog.buttons.front().answer;
  } else {
    return fail("invalid args `buttons` for command `plugin:dialog|message`: " + json::describe_unexpected(buttons) +
                ", expected a string or a map");
  }
  return dialog;
}

void message(const std::shared_ptr<PluginCall>& call) {
  auto dialog = message_dialog(*call);
  if (!dialog) return call->answer(dialog.take_error());
  auto& provider = call->host().providers().dialog;
  if (!provider) return call->answer(fail(needs_display("A dialog")));
  // The lambda holds the shared call, so it outlives this function until the provider delivers an
  // answer.
  provider->message(std::move(*dialog), [call](Result<std::string> answer) {
    if (!answer) return call->answer(answer.take_error());
    call->answer(Json(std::move(*answer)));
  });
}

// Builds the request for both file dialogs. Only with `open` set are `directory` and `multiple`
// read; a save dialog leaves those two fields at their defaults.
FileDialog file_dialog(PluginCall& call, bool open) {
  FileDialog dialog;
  dialog.title = call.optional_arg<std::string>("title").value_or("");
  dialog.default_path = call.optional_arg<std::string>("defaultPath");
  dialog.can_create_directories = call.optional_arg<bool>("canCreateDirectories").value_or(true);
  if (auto filters = call.optional_arg<Json>("filters"); filters && filters->is_array()) {
    // Filters are read leniently. find on a JSON value that is not an object returns end(), so a
    // malformed entry adds a filter with empty fields instead of failing the call. Extensions that
    // are not strings are skipped.
    for (const auto& f : *filters) {
      FileFilter filter;
      if (auto name = f.is_object() ? f.find("name") : f.end(); name != f.end() && name->is_string())
        filter.name = name->get<std::string>();
      if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
        for (const auto& e : *ext)
          if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
      dialog.filters.push_back(std::move(filter));
    }
  }
  if (open) {
    dialog.directory = call.optional_arg<bool>("directory").value_or(false);
    dialog.multiple = call.optional_arg<bool>("multiple").value_or(false);
  }
  return dialog;
}

void open(const std::shared_ptr<PluginCall>& call) {
  FileDialog dialog = file_dialog(*call, true);
  auto& provider = call->host().providers().dialog;
  if (!provider) return call->answer(fail(needs_display("A dialog")));
  // Copied out first because `dialog` is moved into the provider in the same call that builds the
  // callback.
  bool directory = dialog.directory, multiple = dialog.multiple;
  provider->open(std::move(dialog), [call, directory, multiple](Result<std::vector<std::string>> picked) {
    if (!picked) return call->answer(picked.take_error());
    // An empty list means nothing was picked, which the page sees as null, not as an error.
    if (picked->empty()) return call->answer(Json(nullptr));
    // Access is granted before the answer goes out, so the page can use a path as soon as it
    // learns of it. In directory mode each pick is granted as a folder, otherwise as a single
    // file.
    for (const auto& path : *picked) {
      if (directory) {
        call->host().picked().allow_folder(path);
      } else {
        call->host().picked().allow_file(path);
      }
    }
    // The shape follows the request, not the number of picks: with `multiple` a single pick "/a"
    // is answered as ["/a"], without it as "/a".
    if (multiple) return call->answer(Json(*picked));
    call->answer(Json(picked->front()));
  });
}

void save(const std::shared_ptr<PluginCall>& call) {
  FileDialog dialog = file_dialog(*call, false);
  auto& provider = call->host().providers().dialog;
  if (!provider) return call->answer(fail(needs_display("A dialog")));
  provider->save(std::move(dialog), [call](Result<std::optional<std::string>> picked) {
    if (!picked) return call->answer(picked.take_error());
    // The outer Result carries a failure and the inner optional a choice. Without a choice the
    // answer is null and no path is granted.
    if (!*picked) return call->answer(Json(nullptr));
    // As in open, the grant comes before the answer, so that a write the page starts on receiving
    // the path finds it allowed.
    call->host().picked().allow_file(**picked);
    call->answer(Json(**picked));
  });
}

// No answer_with here: each handler returns once the dialog has been requested, and its callback
// answers the call later.
constexpr PluginCommand kCommands[] = {
    {"plugin:dialog|message", PluginRun::Inline, message},
    {"plugin:dialog|open", PluginRun::Inline, open},
    {"plugin:dialog|save", PluginRun::Inline, save},
};

}  // namespace

std::span<const PluginCommand> dialog_commands() { return kCommands; }

}  // namespace fw::plugins
