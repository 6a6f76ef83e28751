/*
 * Carries plugin calls from a page through a permission check to their handlers, and carries
 * events back to the pages. PluginHost::handle asks the ACL, looks the command up, wraps the
 * invocation in a PluginCall and runs the handler in place or on a worker; the first answer wins
 * and goes to the responder. Events pass through deliver, which copies the live pages and then
 * each page's listeners, so none of these locks is held while a sink runs. The host refers to
 * pages weakly, while a call keeps its page, with the page's resources and listeners, alive.
 */
#include "platform/plugins/plugin_host.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "app/dispatcher.hpp"
#include "app/json_reader.hpp"
#include "app/log.hpp"
#include "app/runtime.hpp"
#include "app/task.hpp"

namespace fw::plugins {

namespace {

// Invalid UTF-8, as a file name may hold, is replaced in the output; the default error handler
// would throw here instead, and the page would get no answer.
std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Looked up by exact key; built once from the plugin tables.
const PluginCommand* find_command(std::string_view key) {
  static const std::vector<PluginCommand> all = [] {
    std::vector<PluginCommand> out;
    for (auto table : {app_commands(), path_commands(), fs_commands(), dialog_commands(), clipboard_commands(),
                       opener_commands(), window_commands(), updater_commands()})
      out.insert(out.end(), table.begin(), table.end());
    // Sorted for the binary search below, which must compare by the same key.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    return out;
  }();
  auto it = std::lower_bound(all.begin(), all.end(), key,
                             [](const PluginCommand& c, std::string_view k) { return c.key < k; });
  // lower_bound yields the first key not less than the one sought, which may be a different
  // command, so equality is checked as well.
  return it != all.end() && it->key == key ? &*it : nullptr;
}

// Turns what a handler throws into a rejection of its call. If the handler had answered before it
// threw, the rejection is dropped, because PluginCall::answer takes only the first one.
void run_handler(const PluginCommand& command, const std::shared_ptr<PluginCall>& call) {
  try {
    command.handler(call);
  } catch (const ArgumentFailure& failure) {
    call->answer(fail(failure.sentence));
  } catch (const fw::json::DecodeError& e) {
    // A value inside an argument that the handler decodes itself.
    call->answer(fail("invalid args for command `" + std::string(command.key) + "`: " + e.what()));
  } catch (...) {
    call->answer(fail("The command " + std::string(command.key) +
                      " failed unexpectedly: " + fault_text("plugin command " + std::string(command.key) + ":")));
  }
}

}  // namespace

// ---- resources ------------------------------------------------------------

uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  // Closing a resource does not give its id back, so a stale id held by the page does not reach a
  // resource added later.
  uint32_t rid = next_++;
  items_.emplace(rid, std::move(resource));
  return rid;
}

// The caller gets a share of the ownership: a resource in use by one thread survives a close from
// another until that use ends.
std::shared_ptr<Resource> ResourceTable::get(uint32_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(rid);
  return it == items_.end() ? nullptr : it->second;
}

bool ResourceTable::close(uint32_t rid) {
  // Must stay declared before the lock: locals are destroyed in reverse order, so the mutex is
  // free by the time the resource's destructor runs, and that destructor may use this table.
  std::shared_ptr<Resource> gone;  // released outside the lock
  std::lock_guard lock(mutex_);
  auto it = items_.find(rid);
  if (it == items_.end()) return false;
  gone = std::move(it->second);
  items_.erase(it);
  return true;
}

// Swaps the whole map out and, as in close, lets the resources go after unlocking. The id counter
// keeps its value, so ids from before the clear stay invalid.
void ResourceTable::clear() {
  std::map<uint32_t, std::shared_ptr<Resource>> gone;
  std::lock_guard lock(mutex_);
  gone.swap(items_);
}

size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

// ---- pages ----------------------------------------------------------------

PageContext::PageContext(std::string window_label, bool local_origin, std::shared_ptr<PageSink> sink)
    : label_(std::move(window_label)), local_(local_origin), sink_(std::move(sink)) {}

// The same handler may be registered twice; each registration has its own id and gets its own
// callback.
uint32_t PageContext::listen(std::string event, uint32_t handler) {
  std::lock_guard lock(mutex_);
  uint32_t id = next_listener_++;
  listeners_.emplace(std::move(event), Listener{id, handler});
  return id;
}

// Both the event name and the id must fit: if listener 3 was registered for "a", removing 3 from
// "b" changes nothing. An unknown id is ignored.
void PageContext::unlisten(std::string_view event, uint32_t listener) {
  std::lock_guard lock(mutex_);
  auto [first, last] = listeners_.equal_range(event);
  for (auto it = first; it != last; ++it) {
    if (it->second.id == listener) {
      listeners_.erase(it);
      return;
    }
  }
}

// Returns a copy in order of registration, since a multimap keeps equal keys in insertion order. A
// listener removed after the copy was taken can still receive the event being delivered.
std::vector<PageContext::Listener> PageContext::listeners_of(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<Listener> out;
  auto [first, last] = listeners_.equal_range(event);
  for (auto it = first; it != last; ++it) out.push_back(it->second);
  return out;
}

// ---- calls ----------------------------------------------------------------

PluginCall::PluginCall(PluginHost& host, std::shared_ptr<PageContext> page, Invocation&& invocation, CommandScope scope)
    : host_(host),
      page_(std::move(page)),
      key_(invocation.name),
      responder_(invocation.responder),
      call_(host.app(), std::move(invocation)),
      scope_(std::move(scope)) {}

void PluginCall::answer(const Result<Json>& result) {
  // The atomic exchange lets exactly one of several threads through. It runs before the responder
  // test, so a call without a responder counts as answered too.
  if (answered_.exchange(true) || !responder_) return;
  if (result.ok()) {
    responder_->resolve(json_text(result.value()));
  } else {
    // The message goes out as a JSON string, quoted and escaped, so the page can parse a rejection
    // like any answer.
    responder_->reject(json_text(Json(result.message())));
  }
}

void PluginCall::answer_bytes(std::string bytes) {
  if (answered_.exchange(true) || !responder_) return;
  if (auto* raw = dynamic_cast<BytesResponder*>(responder_.get())) {
    raw->resolve_bytes(std::move(bytes));
    return;
  }
  Json list = Json::array();
  // Read as unsigned so that byte 0xFF becomes 255 and not -1; the bytes "AB" become [65,66].
  for (unsigned char c : bytes) list.push_back(c);
  responder_->resolve(json_text(list));
}

// ---- host -----------------------------------------------------------------

PluginHost::PluginHost(App& app, Providers providers, UpdaterSettings updater, ScopeVariables vars, const Acl& acl)
    : app_(app),
      providers_(std::move(providers)),
      updater_(std::make_shared<const UpdaterSettings>(std::move(updater))),
      vars_(std::move(vars)),
      acl_(acl) {}

// Lists the commands in table order. find_command builds its sorted copy from the same tables, so
// a new table has to be added in both places.
std::span<const PluginCommand> PluginHost::commands() {
  static const std::vector<PluginCommand> all = [] {
    std::vector<PluginCommand> out;
    for (auto table : {app_commands(), path_commands(), fs_commands(), dialog_commands(), clipboard_commands(),
                       opener_commands(), window_commands(), updater_commands()})
      out.insert(out.end(), table.begin(), table.end());
    return out;
  }();
  return all;
}

void PluginHost::handle(Invocation&& invocation, const std::shared_ptr<PageContext>& page) {
  std::shared_ptr<Responder> responder = invocation.responder;
  // The check comes before the lookup, so a command that is not granted gets the ACL's refusal
  // whether or not it exists.
  auto scope = acl_.check(invocation.name, Caller{page->window_label(), page->local_origin()});
  if (!scope) {
    if (responder) responder->reject(json_text(Json(scope.message())));
    return;
  }
  const PluginCommand* command = find_command(invocation.name);
  if (!command) {
    // Granted, but this build has no such plugin (menus, the tray, images).
    if (responder) responder->reject(json_text(Json(command_not_found(invocation.name))));
    return;
  }
  // The label comes from the page's context and replaces whatever the invocation carried, so
  // handlers see the same label that the ACL judged.
  invocation.window_label = page->window_label();
  // The invocation is moved from here on, so later failures have to be answered through the call.
  // The call holds the host by reference, and the host must outlive it.
  auto call = std::make_shared<PluginCall>(*this, page, std::move(invocation), std::move(*scope));
  if (command->run == PluginRun::Inline) {
    run_handler(*command, call);
  } else {
    // The task shares the call, which keeps it alive after this method returns; the command
    // pointer stays valid because the static table never changes. A refused task never runs the
    // handler, so the call is answered here.
    if (!runtime::spawn([command, call] { run_handler(*command, call); }))
      call->answer(fail(runtime::thread_refused_text()));
  }
}

void PluginHost::add_page(const std::shared_ptr<PageContext>& page) {
  std::lock_guard lock(pages_mutex_);
  // Expired entries are dropped on each addition, which keeps the list from growing as pages come
  // and go.
  std::erase_if(pages_, [](const auto& weak) { return weak.expired(); });
  pages_.push_back(page);
}

void PluginHost::remove_page(const PageContext* page) {
  std::lock_guard lock(pages_mutex_);
  std::erase_if(pages_, [page](const auto& weak) {
    auto live = weak.lock();
    return !live || live.get() == page;
  });
}

void PluginHost::emit(std::string_view event, const EventPayload& payload) {
  deliver(std::nullopt, event, payload, false);
}

void PluginHost::emit_secret(std::string_view event, const EventPayload& payload) {
  deliver(std::nullopt, event, payload, true);
}

void PluginHost::emit_to(std::optional<std::string_view> label, std::string_view event, const Json& payload) {
  deliver(label, event, payload, false);
}

void PluginHost::deliver(std::optional<std::string_view> label, std::string_view event, const Json& payload,
                         bool secret) {
  // If the types differed, passing the payload here would build a converted temporary, and the
  // wipe below would not reach that copy of a secret.
  static_assert(std::is_same_v<EventPayload, Json>, "events reach the pages without a conversion");
  // These strong references keep each page alive until its callbacks are done, even if it is
  // removed meanwhile.
  std::vector<std::shared_ptr<PageContext>> pages;
  {
    std::lock_guard lock(pages_mutex_);
    for (const auto& weak : pages_)
      if (auto page = weak.lock()) pages.push_back(std::move(page));
  }
  for (const auto& page : pages) {
    if (label && page->window_label() != *label) continue;
    for (const auto& listener : page->listeners_of(event)) {
      // Room for the three members first: a growing object copies its
      // members (their keys are const), and those copies would be freed
      // unwiped.
      Json envelope = Json::object();
      envelope.get_ref<Json::object_t&>().reserve(3);
      envelope["event"] = std::string(event);
      envelope["id"] = listener.id;
      envelope["payload"] = payload;
      if (!secret) {
        page->sink()->callback(listener.handler, envelope);
        continue;
      }
      page->sink()->secret_callback(listener.handler, envelope);
      // Wipes only this listener's copy, and only after the sink has returned; the payload itself
      // remains the caller's to wipe.
      json::wipe_strings(envelope);
    }
  }
}

}  // namespace fw::plugins
