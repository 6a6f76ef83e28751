#pragma once
// Shared pieces of the test suite.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/command.hpp"
#include "app/dispatcher.hpp"
#include "base/fd.hpp"

namespace fw::test {

// Points HOME, XDG_* and TMPDIR at a new temporary folder (done by main).
void isolate_home();
// The isolated home folder of this test process.
const std::filesystem::path& home();
// A new empty folder under the isolated home.
std::filesystem::path fresh_dir(const std::string& name);
// The shared fixtures folder (../shared/fixtures beside the project).
std::filesystem::path fixtures_dir();

// How long a test waits for something that happens in the background. Far
// longer than it ever takes, so a loaded machine never trips it; only a
// fault reaches it.
inline constexpr std::chrono::seconds kWaitDeadline{120};

// Records the answer and channel traffic of one invocation.
class Recorder : public Responder, public ChannelSink {
 public:
  void resolve(std::string text) override;
  void reject(std::string text) override;
  void message(uint32_t channel, uint64_t index, const Json& message) override;
  void bytes(uint32_t channel, uint64_t index, std::string_view data) override;
  void end(uint32_t channel, uint64_t index) override;

  // Waits for the answer (and, with `channel_end`, for the end marker of a
  // command that succeeded); at the deadline records a failure that says
  // what did not come and answers false.
  bool wait(bool channel_end = false, std::chrono::milliseconds deadline = kWaitDeadline);
  // Waits until at least `count` channel messages arrived (the end marker
  // counts); records a failure and answers false at the deadline.
  bool wait_messages(size_t count);

  bool answered = false;
  bool ok = false;
  Json value;  // the result, or the rejection (a string)
  struct Message {
    uint32_t channel;
    uint64_t index;
    Json message;
    bool end;
  };
  std::vector<Message> messages;

 private:
  void answer(bool succeeded, std::string text);

  std::mutex mutex_;
  std::condition_variable cv_;
  bool ended_ = false;
};

// Invokes a command by name with JSON arguments (text) and waits for the
// answer. `found` is false when the dispatcher did not know the name.
struct Outcome {
  bool found = false;
  bool ok = false;
  Json value;
  std::vector<Recorder::Message> messages;
};
Outcome invoke(App& app, const std::string& name, const std::string& args_json = "{}", bool wait_channel_end = false,
               const CommandTable& table = command_table());

// A command started without waiting for its answer: watch its channel with
// `recorder->wait_messages`, then take the outcome with `finish`.
struct Started {
  bool found = false;
  std::shared_ptr<Recorder> recorder;
  Outcome finish(bool wait_channel_end = false);
};
Started start(App& app, const std::string& name, const std::string& args_json = "{}",
              const CommandTable& table = command_table());

// An App with the managed state registered and the data folder and database
// opened, as a headless run has them.
App& headless_app();

// Commands of the headless app by name. `call` answers the outcome, after
// the channel's end marker when the arguments name an `onEvent` channel (or
// `wait_channel_end` asks for it) and the command succeeded; `ok` expects
// the command to succeed and answers its value; `err` expects it to fail
// and answers its sentence.
Outcome call(const std::string& name, const Json& args = Json::object(), bool wait_channel_end = false);
Json ok(const std::string& name, const Json& args = Json::object());
std::string err(const std::string& name, const Json& args = Json::object());
// The answer of a command of the headless app as the text it handed to the
// transport, for comparing bytes or holding no document of a large answer:
// `ok` keeps only the parsed value. Expects the command to succeed.
std::string raw_answer(const std::string& name, const Json& args);

// How many times slower than a plain build this one runs: the sanitizer
// builds' FENNOWICK_TIMEOUT_SCALE. A time limit of the product that a test
// shortens grows by it.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr int kTimeScale = 6;
#else
inline constexpr int kTimeScale = 1;
#endif

// Waits until `done()` holds, looking again every few milliseconds. At the
// deadline records a failure naming `what` and answers false.
bool wait_until(const std::function<bool()>& done, const std::string& what = "the condition",
                std::chrono::milliseconds deadline = kWaitDeadline);

// Runs `body` in a forked child without any capability, so permission bits
// stop it even when the tests run as root; answers true when the child
// exited 0. The child's failed expectations are printed and make it exit 1.
// The body must not need the parent's other threads.
bool run_unprivileged(const std::function<bool()>& body);

// Connections to 127.0.0.1 at the port that send nothing, as a program that
// holds them open to lock others out would.
std::vector<Fd> idle_connections(uint16_t port, size_t count);
// How many of the connections the server has closed.
size_t closed_by_server(const std::vector<Fd>& connections);
// The descriptors this process holds open now.
size_t open_descriptors();

}  // namespace fw::test
