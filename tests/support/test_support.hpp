#pragma once
// Shared pieces of the test suite.
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/command.hpp"
#include "app/dispatcher.hpp"

namespace fw::test {

// Points HOME, XDG_* and TMPDIR at a new temporary folder (done by main).
void isolate_home();
// The isolated home folder of this test process.
const std::filesystem::path& home();
// A new empty folder under the isolated home.
std::filesystem::path fresh_dir(const std::string& name);
// The shared fixtures folder (../shared/fixtures beside the project).
std::filesystem::path fixtures_dir();

// Records the answer and channel traffic of one invocation.
class Recorder : public Responder, public ChannelSink {
 public:
  void resolve(std::string text) override;
  void reject(std::string text) override;
  void message(uint32_t channel, uint64_t index, const Json& message) override;
  void bytes(uint32_t channel, uint64_t index, std::string_view data) override;
  void end(uint32_t channel, uint64_t index) override;

  // Waits for the answer (and, with `channel_end`, for the end marker).
  void wait(bool channel_end = false);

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

// An App with the managed state registered and the data folder and database
// opened, as a headless run has them.
App& headless_app();

}  // namespace fw::test
