#pragma once
// Runs commands the way the window does: through the dispatcher and the real
// managed state, answered as the text the transport hands to the page. A
// benchmark times what the user waits for: the command, its work and its JSON
// answer.
//
// A benchmark program links only the subsystems it drives, so it defines two
// things itself: `fw::subsystem_command_tables()` (app/command.hpp) naming
// their command tables, and `fw::bench::register_state` managing their state.
#include <functional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/command.hpp"

namespace fw::bench {

// Defined by the benchmark: manages the state its commands need.
void register_state(App& app);

// The application, made on first use with the benchmark's state. HOME and the
// XDG folders point at a new temporary folder, removed at exit, so a
// benchmark never touches the user's data, caches or settings.
App& app();

// The channel name to pass where a command takes an event or progress channel.
inline constexpr const char* kChannel = "__CHANNEL__:1";

struct Reply {
  bool ok = false;
  std::string text;          // the answer as the page receives it (JSON, or the sentence of a refusal)
  std::vector<Json> events;  // channel messages in arrival order (raw bytes as strings)
  bool ended = false;        // the channel's end marker arrived
};

// Runs `name` to its answer. When `until` is given, also waits for the first
// channel message for which it holds (or for the channel's end, or for a
// refusal): jobs that answer at once and report their end on a channel.
Reply run(const std::string& name, const Json& args, const std::function<bool(const Json&)>& until = {});

// `run` for arguments that arrive as the JSON text the page sends (`body`),
// read as the window's transport reads them: the text is parsed and then
// released before the command runs, so the benchmark holds no copy of the
// arguments of its own.
Reply run_text(const std::string& name, std::string body);

// `run`, then the answer parsed as the page parses it; a refusal prints the
// command and its sentence on standard error and ends the process with 1.
Json call(const std::string& name, const Json& args, const std::function<bool(const Json&)>& until = {});

// Starts `name` without waiting; `done(ok, text)` runs on the worker that
// answers it. Channel traffic is dropped.
void start(const std::string& name, const Json& args, std::function<void(bool, const std::string&)> done);

// Global events (what `App::emit` sends to every window) are kept in the
// order they came. `events_seen` answers how many came so far; `wait_event`
// waits for the first event after the first `after` ones for which
// `match(name, payload)` holds, and answers its name and payload.
struct Event {
  std::string name;
  Json payload;
};
size_t events_seen();
Event wait_event(size_t after, const std::function<bool(std::string_view, const Json&)>& match);

}  // namespace fw::bench
