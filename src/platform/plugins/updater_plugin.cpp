// The updater plugin: check the configured manifest, download the update
// with progress on a channel, verify its signature, install it. See
// updater/update.hpp for the artefact and how it replaces the program.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/log.hpp"
#include "app/paths.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "platform/plugins/plugin_host.hpp"
#include "platform/updater/minisign.hpp"
#include "platform/updater/update.hpp"

namespace fw::plugins {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "fennowick::platform::updater";
// One MiB: `check` gathers the manifest in memory, so its size is capped.
constexpr uint64_t kMaxManifestBytes = 1 << 20;
// Two GiB. The shift is done in 64 bits because 2 << 30 does not fit a 32-bit int.
constexpr uint64_t kMaxArtifactBytes = uint64_t{2} << 30;

// An update found by a check, and its verified download once there is one.
class UpdateResource : public Resource {
 public:
  explicit UpdateResource(updater::Release r) : release(std::move(r)) {}
  // Runs when the last holder lets go of the update, and removes a verified download that was not
  // installed. The overload with an error code is used so that a failed removal cannot throw out
  // of the destructor.
  ~UpdateResource() override {
    if (download) {
      std::error_code ec;
      fs::remove(*download, ec);
    }
  }
  updater::Release release;
  // Guards `download`. `install_from` holds it from its check of the path until the path is
  // cleared.
  std::mutex mutex;
  std::optional<fs::path> download;  // set only once its signature verified
};

// Searches from the start again after each replacement, so `value` must not contain `key` or the
// loop would not end. An empty `value` simply cuts the key out.
std::string substitute(std::string text, std::string_view key, std::string_view value) {
  for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

// Shared by the manifest and the archive fetch, which differ in the size limit they pass. The
// caller's timeout and headers are optional and apply to both.
updater::FetchOptions fetch_options(PluginCall& call, uint64_t max_bytes) {
  updater::FetchOptions options;
  options.ca_file = call.host().updater()->ca_file;
  options.max_bytes = max_bytes;
  // The argument is in milliseconds and is rounded up to whole seconds: 1500 becomes 2, and 1
  // becomes 1 rather than 0.
  if (auto timeout = call.optional_arg<uint64_t>("timeout"))
    options.timeout_seconds = static_cast<long>((*timeout + 999) / 1000);
  if (auto headers = call.optional_arg<std::map<std::string, std::string>>("headers"))
    for (auto& [k, v] : *headers) options.headers.emplace_back(k, v);
  return options;
}

// Asks the endpoints in their configured order. Only a failed fetch moves on to the next one; the
// first manifest that arrives decides the answer, even when it turns out to be unusable or not
// newer. The answer is null when there is nothing to install.
Result<Json> check(PluginCall& call) {
  // Kept for the whole function, because `settings` is only a reference into it.
  const auto held = call.host().updater();
  const UpdaterSettings& settings = *held;
  if (settings.endpoints.empty()) return fail("No update address is configured.");
  auto options = fetch_options(call, kMaxManifestBytes);
  std::string last_error;
  for (const auto& endpoint : settings.endpoints) {
    // With version 1.2.0, an endpoint ending in /{{target}}/{{arch}}/{{current_version}} is asked
    // as /linux/x86_64/1.2.0.
    std::string url = substitute(
        substitute(substitute(endpoint, "{{current_version}}", settings.current_version), "{{target}}", "linux"),
        "{{arch}}", "x86_64");
    // Fresh for each endpoint, so that part of a body from a broken transfer cannot end up in
    // front of the next manifest.
    std::string body;
    auto got = updater::https_get(url, options, nullptr, [&](std::string_view chunk) {
      body.append(chunk);
      return true;
    });
    if (!got) {
      last_error = got.message();
      continue;
    }
    FW_TRY(updater::Release release, updater::parse_manifest(body, settings.target));
    auto order = updater::compare_versions(release.version, settings.current_version);
    if (!order)
      return fail("The update manifest's version " + release.version + " cannot be compared with " +
                  settings.current_version + ".");
    // An equal or older version counts as no update: a manifest with 1.2.0 answers null to a
    // program at 1.3.0.
    if (*order <= 0) return Json(nullptr);
    Json answer{{"currentVersion", settings.current_version},
                {"version", release.version},
                {"date", release.date ? Json(*release.date) : Json(nullptr)},
                {"body", release.notes ? Json(*release.notes) : Json(nullptr)},
                {"rawJson", release.raw}};
    // Must come after the fields above are copied into the answer, since it moves `release` into
    // the resource. The page passes the `rid` back to download and install.
    answer["rid"] = call.page().resources().add(std::make_shared<UpdateResource>(std::move(release)));
    return answer;
  }
  // Reached only when each endpoint failed to deliver, so the message is that of the last one
  // tried.
  return fail(last_error);
}

// Looks the id up among the resources of the calling page. The shared pointer keeps the update,
// and with it its downloaded file, alive while a command works on it.
Result<std::shared_ptr<UpdateResource>> update_of(PluginCall& call) {
  auto rid = call.arg<uint32_t>("rid");
  auto update = call.page().resources().get_as<UpdateResource>(rid);
  if (!update) return fail("No update has the resource id " + std::to_string(rid) + "; check for updates again.");
  return update;
}

// Parses the key and the signature before it reads the file, then checks the signature over the
// complete contents, which are held in memory for that.
Status verify_file(const UpdaterSettings& settings, const updater::Release& release, const fs::path& file) {
  FW_TRY(auto key, updater::parse_public_key(settings.pubkey));
  FW_TRY(auto signature, updater::parse_signature(release.signature));
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Catches a file that could not be opened: the stream has then failed without being at its end.
  if (!in.eof() && in.fail()) return fail("The downloaded update could not be read back.");
  return updater::verify(key, signature, bytes);
}

// Downloads into the private temporary folder with Started, Progress and
// Finished on the channel, then verifies the signature; an update that does
// not verify is deleted at once.
Status download_into(PluginCall& call, UpdateResource& update, const Channel& channel) {
  const auto held = call.host().updater();
  const UpdaterSettings& settings = *held;
  // Without a usable key nothing could be installed: do not download at all.
  FW_TRY_STATUS(updater::parse_public_key(settings.pubkey));
  // A malformed signature could not verify any download either, so it ends the command before the
  // transfer.
  FW_TRY_STATUS(updater::parse_signature(update.release.signature));
  FW_TRY(fs::path folder, paths::private_temp_dir("fennowick-update"));
  // The process id keeps two running copies of the program from writing to one file, as in
  // update-1.3.0-4242.tar.gz.
  fs::path file = folder / ("update-" + update.release.version + "-" + std::to_string(::getpid()) + ".tar.gz");
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail("The update could not be saved: " + errno_text() + ".");
  bool write_failed = false;
  auto got = updater::https_get(
      update.release.url, fetch_options(call, kMaxArtifactBytes),
      [&](uint64_t length) {
        channel.send(Json{{"event", "Started"}, {"data", {{"contentLength", length}}}});
      },
      [&](std::string_view chunk) {
        std::string_view left = chunk;
        // A write may take only part of the chunk, so the loop goes on with the rest, and a write
        // interrupted by a signal is repeated.
        while (!left.empty()) {
          ssize_t n = ::write(fd.get(), left.data(), left.size());
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) {
            write_failed = true;
            return false;
          }
          left.remove_prefix(static_cast<size_t>(n));
        }
        // Carries the size of this chunk, not a running total; the page has to add them up.
        channel.send(Json{{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
        return true;
      });
  // Some write errors show only when the data is flushed, so a failed sync counts as a failed
  // write.
  bool synced = ::fsync(fd.get()) == 0;
  fd.close_now();
  auto discard = [&] {
    std::error_code ec;
    fs::remove(file, ec);
  };
  // Looked at before `got`, so that a full disk is reported as such and not as a failed transfer.
  if (write_failed || !synced) {
    discard();
    return fail("The update could not be saved: the disk may be full.");
  }
  if (!got) {
    discard();
    return got;
  }
  // Tells only that the transfer is complete. The signature is checked afterwards, so the command
  // can still fail after this event.
  channel.send(Json{{"event", "Finished"}});
  if (auto verified = verify_file(settings, update.release, file); !verified) {
    log::warn(kTarget, "an update download for version " + update.release.version + " failed its signature check");
    discard();
    return verified;
  }
  std::lock_guard lock(update.mutex);
  if (update.download) {
    std::error_code ec;
    fs::remove(*update.download, ec);
  }
  update.download = file;
  return {};
}

// Verifies the download once more right before replacing the program.
Status install_from(PluginCall& call, UpdateResource& update) {
  // Held to the end, so two installs of one update cannot overlap; the second finds `download`
  // cleared and is refused.
  std::lock_guard lock(update.mutex);
  if (!update.download) return fail("The update has not been downloaded yet.");
  const auto held = call.host().updater();
  const UpdaterSettings& settings = *held;
  // When this or the next step fails, `download` stays set and the install can be tried again.
  FW_TRY_STATUS(verify_file(settings, update.release, *update.download));
  FW_TRY_STATUS(updater::install_artifact(*update.download, settings.install_target));
  log::info(kTarget, "installed version " + update.release.version + " over " + settings.install_target.string());
  // The program is already replaced here, so a leftover file is not reported as a failure.
  std::error_code ec;
  fs::remove(*update.download, ec);
  update.download.reset();
  return {};
}

Result<Json> download(PluginCall& call) {
  FW_TRY(auto update, update_of(call));
  Channel channel = call.call().channel("onEvent");
  FW_TRY_STATUS(download_into(call, *update, channel));
  return Json(nullptr);
}

Result<Json> install(PluginCall& call) {
  FW_TRY(auto update, update_of(call));
  FW_TRY_STATUS(install_from(call, *update));
  return Json(nullptr);
}

// The install step is reached only when the download was saved and its signature verified.
Result<Json> download_and_install(PluginCall& call) {
  FW_TRY(auto update, update_of(call));
  {
    Channel channel = call.call().channel("onEvent");
    FW_TRY_STATUS(download_into(call, *update, channel));
  }  // the channel ends before the answer
  FW_TRY_STATUS(install_from(call, *update));
  return Json(nullptr);
}

constexpr PluginCommand kCommands[] = {
    {"plugin:updater|check", PluginRun::Worker, answer_with<check>},
    {"plugin:updater|download", PluginRun::Worker, answer_with<download>},
    {"plugin:updater|install", PluginRun::Worker, answer_with<install>},
    {"plugin:updater|download_and_install", PluginRun::Worker, answer_with<download_and_install>},
};

}  // namespace

std::span<const PluginCommand> updater_commands() { return kCommands; }

}  // namespace fw::plugins
