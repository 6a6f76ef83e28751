#pragma once
// The one function through which every command invocation reaches the back
// end: an exact, allocation-free lookup of the command name in the fixed
// table, then the handler run in place (synchronous commands) or as a task
// (asynchronous ones).
#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "app/command.hpp"

namespace fw {

class CommandTable {
 public:
  static constexpr size_t kMinName = 6;
  static constexpr size_t kMaxName = 32;

  // Indexes the given tables by name length. Ends the process on a name
  // outside 6 to 32 bytes or a name listed twice (programming errors).
  explicit CommandTable(std::span<const std::span<const CommandSpec>> tables);

  // The command with exactly this name, or nullptr. No allocation, no hash:
  // a length gate, then byte comparisons within one length class.
  const CommandSpec* find(std::string_view name) const noexcept;

  size_t size() const { return count_; }
  template <class F>
  void for_each(F&& f) const {
    for (const auto& bucket : by_length_)
      for (const CommandSpec* spec : bucket) f(*spec);
  }

 private:
  std::array<std::vector<const CommandSpec*>, kMaxName + 1> by_length_;
  size_t count_ = 0;
};

// The table of every command of the program.
const CommandTable& command_table();

// Routes one invocation. Answers false when the name is not a command (the
// transport then rejects with "Command {name} not found"); otherwise the
// invocation belongs to the handler, which answers exactly once.
bool invoke_handler(App& app, Invocation&& invocation, const CommandTable& table = command_table());

// Runs a command's handler by the convention: argument failures and the
// body's sentence are answered through the invocation's responder.
void run_command(App& app, const CommandSpec& spec, Invocation&& invocation);

// The sentence for a name that is not a command.
std::string command_not_found(std::string_view name);

}  // namespace fw
