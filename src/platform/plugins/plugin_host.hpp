#pragma once
// The shell's plugins: commands named "plugin:<plugin>|<command>" that the
// window's page calls. The host checks each call against the capability
// (acl.hpp), finds the plugin command and runs it with the page's context;
// the application's own commands never come here.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/command.hpp"
#include "platform/plugins/acl.hpp"
#include "platform/plugins/providers.hpp"
#include "platform/plugins/scope.hpp"

namespace fw::plugins {

// A responder that can also answer raw bytes (read_file and friends). The
// transports implement it; another responder gets the bytes as a JSON array.
class BytesResponder : public Responder {
 public:
  void resolve_bytes(std::string bytes) override = 0;
};

// Where a page receives what the back end sends it: channel messages (in
// index order) and calls of its other callbacks (event listeners).
class PageSink : public ChannelSink {
 public:
  virtual void callback(uint32_t id, const Json& payload) = 0;
  // The same for a payload that holds secret values: what the sink builds
  // from it lives in secret pages or is wiped once handed over.
  virtual void secret_callback(uint32_t id, const Json& payload) = 0;
};

// Something a page holds by resource id: an open file, a line reader, a
// watcher, an update found by a check.
class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  uint32_t add(std::shared_ptr<Resource> resource);
  std::shared_ptr<Resource> get(uint32_t rid) const;
  template <class T>
  std::shared_ptr<T> get_as(uint32_t rid) const {
    return std::dynamic_pointer_cast<T>(get(rid));
  }
  // False when there was none.
  bool close(uint32_t rid);
  void clear();
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  uint32_t next_ = 1;
  std::map<uint32_t, std::shared_ptr<Resource>> items_;
};

// One page connected to the back end: the window's page, or a browser page
// of the development transport. It owns the page's event listeners and
// resources, which end with it.
class PageContext {
 public:
  PageContext(std::string window_label, bool local_origin, std::shared_ptr<PageSink> sink);

  const std::string& window_label() const { return label_; }
  bool local_origin() const { return local_; }
  const std::shared_ptr<PageSink>& sink() const { return sink_; }
  ResourceTable& resources() { return resources_; }

  // Listener ids are the page's own, from 1.
  uint32_t listen(std::string event, uint32_t handler);
  void unlisten(std::string_view event, uint32_t listener);
  struct Listener {
    uint32_t id;
    uint32_t handler;
  };
  std::vector<Listener> listeners_of(std::string_view event) const;

 private:
  std::string label_;
  bool local_;
  std::shared_ptr<PageSink> sink_;
  ResourceTable resources_;
  mutable std::mutex mutex_;
  uint32_t next_listener_ = 1;
  std::multimap<std::string, Listener, std::less<>> listeners_;
};

// The updater's settings: from the application configuration, except in the
// tests and the window self-test.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;           // Base64 of a minisign public-key file
  std::string current_version;  // the running version
  std::string target = "linux-x86_64";
  // The program file that an update replaces, and that a restart starts.
  std::filesystem::path install_target;
  // Extra trusted certificates (tests only); the system's are used otherwise.
  std::optional<std::filesystem::path> ca_file;
};

struct Providers {
  std::shared_ptr<DialogProvider> dialog;
  std::shared_ptr<ClipboardProvider> clipboard;
  std::shared_ptr<WindowProvider> window;
  std::shared_ptr<OpenerProvider> opener;
  std::shared_ptr<ProcessControl> process;
};

class PluginHost;

// One call of a plugin command, alive until it is answered.
class PluginCall {
 public:
  PluginCall(PluginHost& host, std::shared_ptr<PageContext> page, Invocation&& invocation, CommandScope scope);

  Call& call() { return call_; }
  PluginHost& host() { return host_; }
  PageContext& page() { return *page_; }
  const std::shared_ptr<PageContext>& page_ptr() const { return page_; }
  const CommandScope& scope() const { return scope_; }
  std::string_view key() const { return key_; }

  // Exactly one of these answers; later ones are ignored.
  void answer(const Result<Json>& result);
  void answer_bytes(std::string bytes);

  // The call's arguments as read by the command convention.
  template <class T>
  T arg(std::string_view key) {
    return call_.arg<T>(key);
  }
  template <class T>
  std::optional<T> optional_arg(std::string_view key) {
    return call_.optional_arg<T>(key);
  }

 private:
  PluginHost& host_;
  std::shared_ptr<PageContext> page_;
  std::string key_;
  std::shared_ptr<Responder> responder_;
  Call call_;
  CommandScope scope_;
  std::atomic<bool> answered_{false};
};

using PluginHandler = void (*)(const std::shared_ptr<PluginCall>&);

// Where a plugin command runs: in place on the calling thread (quick work, or
// work handed to a provider), or on the worker pool (files, network).
enum class PluginRun { Inline, Worker };

struct PluginCommand {
  std::string_view key;
  PluginRun run;
  PluginHandler handler;
};

namespace detail {
template <class>
struct payload_of;
template <class C, class R, class A, class P>
struct payload_of<R (C::*)(A, P)> {
  using type = std::remove_cvref_t<P>;
};
}  // namespace detail
// The JSON type in which App hands global events to its sinks.
using EventPayload = detail::payload_of<decltype(&EventSink::emit)>::type;

class PluginHost : public EventSink, public std::enable_shared_from_this<PluginHost> {
 public:
  PluginHost(App& app, Providers providers, UpdaterSettings updater, ScopeVariables vars = process_scope_variables(),
             const Acl& acl = Acl::standard());

  // Checks and runs one plugin command; answers through the invocation's
  // responder: the ACL's refusal, "Command {name} not found" for a granted
  // command that no plugin of this build serves, or the command's answer.
  void handle(Invocation&& invocation, const std::shared_ptr<PageContext>& page);

  // Pages that receive global events; a page that has gone is dropped.
  void add_page(const std::shared_ptr<PageContext>& page);
  void remove_page(const PageContext* page);

  // Global events (App's sink): delivered to the listeners of every page.
  void emit(std::string_view event, const EventPayload& payload) override;
  // The same for a payload that holds secret values: each listener's event
  // is wiped once its page has it (PageSink::secret_callback).
  void emit_secret(std::string_view event, const EventPayload& payload) override;
  // Delivered to the pages of windows whose label is `label` (all when none).
  void emit_to(std::optional<std::string_view> label, std::string_view event, const Json& payload);

  App& app() { return app_; }
  Providers& providers() { return providers_; }
  // The settings now in force; the self-test may replace them during a run.
  std::shared_ptr<const UpdaterSettings> updater() const { return std::atomic_load(&updater_); }
  void set_updater(UpdaterSettings settings) {
    std::atomic_store(&updater_, std::make_shared<const UpdaterSettings>(std::move(settings)));
  }
  const ScopeVariables& vars() const { return vars_; }
  PickedPaths& picked() { return picked_; }

  // Every plugin command this build serves.
  static std::span<const PluginCommand> commands();

 private:
  void deliver(std::optional<std::string_view> label, std::string_view event, const Json& payload, bool secret);

  App& app_;
  Providers providers_;
  std::shared_ptr<const UpdaterSettings> updater_;
  ScopeVariables vars_;
  const Acl& acl_;
  PickedPaths picked_;
  std::mutex pages_mutex_;
  std::vector<std::weak_ptr<PageContext>> pages_;
};

// The tables of the plugins (each in its own file).
std::span<const PluginCommand> app_commands();  // app, log, event, process, resources
std::span<const PluginCommand> path_commands();
std::span<const PluginCommand> fs_commands();
std::span<const PluginCommand> dialog_commands();
std::span<const PluginCommand> clipboard_commands();
std::span<const PluginCommand> opener_commands();
std::span<const PluginCommand> window_commands();
std::span<const PluginCommand> updater_commands();

// Runs a handler that answers in place: its Result is the answer.
template <Result<Json> (*F)(PluginCall&)>
void answer_with(const std::shared_ptr<PluginCall>& call) {
  call->answer(F(*call));
}

}  // namespace fw::plugins
