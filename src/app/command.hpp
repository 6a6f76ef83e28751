#pragma once
// The command convention shared by every feature: how a handler reads its
// arguments, managed state and channels, and how it answers the page.
//
// A handler is `Result<Json> handler(Call&)`. It reads its JSON arguments in
// the order of the command table with call.arg<T>(key) / call.optional_arg<T>,
// which end the call with the standard sentence when an argument is missing
// or does not decode; it answers its result (null for an empty one) or one
// English sentence.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/json_reader.hpp"
#include "app/result.hpp"
#include "app/state.hpp"

namespace fw {

using Json = nlohmann::ordered_json;
using Headers = std::vector<std::pair<std::string, std::string>>;

class App;

// The one-shot answer path to the caller.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(std::string json_text) = 0;
  virtual void reject(std::string json_text) = 0;
  // A raw byte answer (a result held as a JSON binary value). Transports
  // that carry bytes override it; the default answers a JSON array of the
  // byte values.
  virtual void resolve_bytes(std::string bytes);
};

// Where a transport delivers the messages of the channels its page created.
// Calls for one channel arrive in index order; implementations must keep it.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  virtual void message(uint32_t channel, uint64_t index, const Json& message) = 0;
  virtual void bytes(uint32_t channel, uint64_t index, std::string_view data) = 0;
  virtual void end(uint32_t channel, uint64_t index) = 0;
};

// A command invocation as a transport hands it to the dispatcher.
struct Invocation {
  std::string name;
  // Either the parsed JSON arguments or raw bytes.
  std::variant<json::Document, std::string> body;
  Headers headers;
  std::string window_label = "main";
  std::shared_ptr<Responder> responder;
  std::shared_ptr<ChannelSink> channels;

  bool is_raw() const { return body.index() == 1; }
};

// A sender on one channel of the page. Copies share the channel; when the last
// copy goes away the end marker is posted with the number of messages sent.
class Channel {
 public:
  Channel() = default;
  Channel(std::shared_ptr<ChannelSink> sink, uint32_t id);

  void send(const Json& message) const;
  void send_bytes(std::string_view data) const;
  uint32_t id() const;
  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  struct State {
    std::shared_ptr<ChannelSink> sink;
    uint32_t id = 0;
    std::mutex mutex;
    uint64_t next = 0;
    ~State();
  };
  std::shared_ptr<State> state_;
};

// Thrown by the argument accessors; the dispatcher rejects the call with it.
struct ArgumentFailure {
  std::string sentence;
  // The value was there and did not decode: the sentence is the
  // invalid-argument one, "invalid args `{key}` for command `{name}`: …".
  bool invalid = false;
};

class Call {
 public:
  Call(App& app, Invocation&& invocation);

  std::string_view name() const { return inv_.name; }
  App& app() { return app_; }
  const std::string& window_label() const { return inv_.window_label; }
  const Headers& headers() const { return inv_.headers; }
  // The raw body bytes, or nullptr when the call carried JSON arguments.
  const std::string* raw_body() const { return std::get_if<std::string>(&inv_.body); }
  // The header's value (names compare without regard to case).
  std::optional<std::string> header(std::string_view name) const;

  template <class T>
  T arg(std::string_view key) {
    const Json* v = lookup(key);
    if (!v) throw ArgumentFailure{missing_key(key)};
    return decode_arg<T>(key, *v);
  }

  // An option record argument. Unlike plain arguments, every failure, an
  // absent key and a raw-bytes call included, answers the invalid-argument
  // sentence "invalid args `{key}` for command `{name}`: {reason}".
  template <class T>
  T record_arg(std::string_view key) {
    try {
      return arg<T>(key);
    } catch (ArgumentFailure& failure) {
      if (!failure.invalid) failure = ArgumentFailure{invalid(key, failure.sentence), true};
      throw;
    }
  }

  // A string argument as a view into the call's arguments, for a text too
  // large to copy (a pasted document of many megabytes); the view lives as
  // long as the call. Fails as arg<std::string> does.
  std::string_view text_arg(std::string_view key) {
    const Json* v = lookup(key);
    if (!v) throw ArgumentFailure{missing_key(key)};
    if (!v->is_string()) (void)decode_arg<std::string>(key, *v);  // throws its sentence
    try {
      json::refuse_nul(key, *v);
    } catch (const json::DecodeError& e) {
      throw ArgumentFailure{invalid(key, e.what()), true};
    }
    return v->get_ref<const std::string&>();
  }

  // Absent or null: nullopt.
  template <class T>
  std::optional<T> optional_arg(std::string_view key) {
    const Json* v = lookup(key);
    if (!v || v->is_null()) return std::nullopt;
    return decode_arg<T>(key, *v);
  }

  Channel channel(std::string_view key);
  std::optional<Channel> optional_channel(std::string_view key);

  template <class T>
  T& state() const;

  // Overwrites every string of the arguments (or the raw body): for
  // commands whose arguments carry secret values, once they are used.
  void wipe_arguments() noexcept;

  // For commands whose arguments or answer carry secret values: the answer's
  // text is written in secret pages and handed on as one exact copy, which
  // the transport wipes once sent; once it went out the dispatcher wipes
  // the arguments and the answer.
  void carries_secrets() noexcept { carries_secrets_ = true; }
  bool holds_secrets() const noexcept { return carries_secrets_; }

  // For an answer of one whole value too large to pass through a Json
  // document (app/json_text.hpp): the handler hands over the answer's JSON
  // text and returns any value; a successful result then answers this text
  // as it is.
  void answer_text(std::string json_text) { answer_text_ = std::move(json_text); }

  // Answers the caller; used by the dispatcher.
  void answer(const Result<Json>& result);

 private:
  const Json* lookup(std::string_view key);
  std::string missing_key(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view reason) const;
  Channel decode_channel(std::string_view key, const Json& v);

  template <class T>
  T decode_arg(std::string_view key, const Json& v) {
    json::DuplicatesScope scope(&std::get<json::Document>(inv_.body).duplicates);
    try {
      json::refuse_nul(key, v);
      return json::decode<T>(v);
    } catch (const json::DecodeError& e) {
      throw ArgumentFailure{invalid(key, e.what()), true};
    }
  }

  App& app_;
  Invocation inv_;
  bool carries_secrets_ = false;
  std::optional<std::string> answer_text_;
};

using Handler = Result<Json> (*)(Call&);

enum class CommandKind { Async, Sync };

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  Handler handler;
};

// Every subsystem's table, collected at build time.
std::span<const std::span<const CommandSpec>> subsystem_command_tables();

}  // namespace fw

#include "app/app.hpp"

template <class T>
T& fw::Call::state() const {
  return app_.state().get<T>();
}
