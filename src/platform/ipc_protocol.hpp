#pragma once
// The window's command channel as the page and the back end see it, without
// GTK, so that it can be tested without a display.
//
// The page (its runtime, gtk/ipc_runtime.js) calls a command with
//   POST fennowick://localhost/ipc/<percent-encoded name>
//   Fennowick-Invoke-Key: <this launch's key>
//   Content-Type: application/json            body: the arguments object
//             or application/octet-stream     body: raw bytes; the request
//                                             headers are the parameters
// and gets 200 with the result's JSON (resolve), 200 with
// application/octet-stream bytes (a command that answers bytes, such as
// plugin:fs|read_file), or 400 with the rejection's JSON (reject). A request
// without the right key is answered 403 and no command runs. Channel
// messages and calls of the page's other callbacks (event listeners, see
// plugins/plugin_host.hpp) travel the other way as scripts run in the page; a
// payload too large to inline is parked in the MessageStore and fetched by the
// page from /ipc-message/<n> (with the key). The development transport
// (dev/dev_transport.hpp) carries the same calls and deliveries over a
// WebSocket instead.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/command.hpp"
#include "app/dispatcher.hpp"
#include "app/json_reader.hpp"
#include "app/result.hpp"
#include "base/secret_memory.hpp"

namespace fw::plugins {
class PluginHost;
class PageContext;
}  // namespace fw::plugins

namespace fw::shell {

inline constexpr std::string_view kScheme = "fennowick";
inline constexpr std::string_view kOrigin = "fennowick://localhost";
inline constexpr std::string_view kKeyHeader = "Fennowick-Invoke-Key";
inline constexpr std::string_view kInvokePath = "/ipc/";
inline constexpr std::string_view kMessagePath = "/ipc-message/";
inline constexpr std::string_view kPluginPrefix = "plugin:";

// Above these sizes a channel message is fetched by the page rather than
// written into a script: a multi-megabyte script costs a parse on the page's
// one thread, and byte arrays written as number lists grow fourfold.
inline constexpr size_t kInlineJsonLimit = 256 * 1024;
inline constexpr size_t kInlineBytesLimit = 16 * 1024;

// 32 random bytes as 64 lower-case hex digits; a new key for every launch.
std::string make_invoke_key();

// True when `given` is exactly the key. Takes the same time wherever the
// first difference lies, so the key cannot be guessed digit by digit.
bool key_matches(std::string_view key, std::optional<std::string_view> given);

// The header's value; names compare without regard to case.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

// The command name of an invocation path ("/ipc/<encoded>"), decoded; none
// for any other path. The name may be empty; the dispatcher then rejects it.
std::optional<std::string> command_from_path(std::string_view path);

// The message number of a "/ipc-message/<n>" path.
std::optional<uint64_t> message_from_path(std::string_view path);

// Builds the invocation from the request: a JSON body (an empty body counts as
// {}) unless the content type is application/octet-stream. The invoke key is
// not passed on as a header. Fails with a sentence when the JSON does not
// parse; the responder and channel sink are left for the caller to set.
Result<Invocation> make_invocation(std::string name, std::string_view content_type, std::string body, Headers headers);
// Whether a request of this content type carries raw bytes
// (application/octet-stream) rather than JSON arguments.
bool raw_content_type(std::string_view content_type);

// The most a page sends in one call: the arguments' JSON text or the raw
// bytes. The largest real calls are pasted documents handed to the large
// JSON inspector (beyond the page editor's 51 MiB) and files the page writes;
// S3 parts are 8 MiB.
inline constexpr uint64_t kMaxCallBytes = uint64_t{256} << 20;
// The most values a call's JSON may hold. A parsed value costs tens of bytes
// whatever its text ("0," is two), so a bound on bytes alone would let a flat
// array of small numbers take sixteen times its size.
inline constexpr uint64_t kMaxCallValues = uint64_t{1} << 21;

// Checks the body of a call while it arrives, so that a transport stops
// keeping it at the first byte past a limit: JSON text nested deeper than
// `max_depth`, holding more than kMaxCallValues values or longer than
// `max_bytes`; raw bytes longer than `max_bytes`.
class CallGuard {
 public:
  explicit CallGuard(bool json, size_t max_depth = json::kMaxDepth, uint64_t max_bytes = kMaxCallBytes)
      : json_(json), scan_(max_depth), max_bytes_(max_bytes) {}
  // Takes the next piece of the body; false once the body has passed a
  // limit, and for every piece after that.
  bool feed(std::string_view piece);
  bool refused() const { return problem_ != Problem::None; }
  uint64_t bytes() const { return bytes_; }
  // The sentence of the limit passed, for a call of `name`: the argument
  // readers' depth sentence, or "The arguments of {name} are larger than 256
  // MiB." / "… hold more than 2,097,152 values.".
  std::string sentence(std::string_view name) const;

 private:
  enum class Problem { None, TooDeep, TooLarge, TooManyValues };
  bool json_;
  json::NestingScan scan_;
  uint64_t max_bytes_;
  uint64_t bytes_ = 0;
  Problem problem_ = Problem::None;
};

// A print window (label "print-<n>") shows a note's HTML, so it may call
// only notes_print_save and notes_print_close: no other command, no plugin.
bool window_may_call(std::string_view label, std::string_view command);

// The single routing point of every transport: plugin commands go to the
// plugins (checked against the capability for the calling page) and never
// reach the dispatcher; every other name goes to the dispatcher, and a name it
// does not know is rejected with "Command {name} not found". Without a plugin
// host, plugin commands are rejected as not found. What a print window may
// not call is rejected first, with "Command {name} is not available in a
// print window.".
void route_invocation(App& app, Invocation&& invocation, plugins::PluginHost* plugins,
                      const std::shared_ptr<plugins::PageContext>& page, const CommandTable& table = command_table());

// Channel messages waiting to be fetched by the page. Each is handed out once.
// What it drops unfetched is wiped first, as a message may carry a secret.
class MessageStore {
 public:
  struct Entry {
    std::string content_type;
    std::string bytes;
  };
  ~MessageStore();
  uint64_t put(std::string content_type, std::string bytes);
  std::optional<Entry> take(uint64_t id);
  // Drops everything (the page that would fetch them is gone).
  void clear();
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  uint64_t next_ = 1;
  std::map<uint64_t, Entry> entries_;
};

// The scripts that deliver channel traffic and callback calls (event
// listeners) to the page's runtime. Large messages are parked in `store` and
// the script tells the page to fetch them; the runtime keeps a callback's
// deliveries in order either way.
std::string channel_message_script(MessageStore& store, uint32_t channel, uint64_t index, const Json& message);
std::string channel_bytes_script(MessageStore& store, uint32_t channel, uint64_t index, std::string_view data);
std::string channel_end_script(uint32_t channel, uint64_t index);
std::string callback_script(MessageStore& store, uint32_t callback, const Json& payload);
// The same for a payload that holds secret values: the script is written
// into secret pages, with no other copy of the payload's text left behind.
SecretString secret_callback_script(MessageStore& store, uint32_t callback, const Json& payload);

// How a page's runtime reaches the back end: the window's private scheme, or
// the development transport (HTTP and a WebSocket on loopback).
enum class RuntimeTransport { Window, Socket };

// The page runtime (gtk/ipc_runtime.js) with this launch's key written in,
// followed by the page scripts of the dialog and opener plugins
// (gtk/page_scripts.js): alert and confirm as native dialogs, outside links
// opened by the system.
std::string page_runtime(std::string_view key, RuntimeTransport transport = RuntimeTransport::Window);

}  // namespace fw::shell
