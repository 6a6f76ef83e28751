/*
 * Finds a command by name and runs its handler, turning what it returns or throws into one answer.
 * invoke_handler looks the name up in the table and either calls run_command in place or spawns a
 * task for it. The Invocation moves along this path into a Call, which answers through its
 * responder.
 */
#include "app/dispatcher.hpp"

#include <cstring>

#include "app/log.hpp"
#include "app/runtime.hpp"
#include "app/task.hpp"

namespace fw {

namespace {

// Compares two strings of the same length n in 8-, 4-, 2- and 1-byte pieces,
// the last piece overlapping the one before where n requires it.
inline bool same_bytes(const char* a, const char* b, size_t n) noexcept {
  auto load8 = [](const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  auto load4 = [](const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  };
  auto load2 = [](const char* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  };
  if (n >= 8) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
      if (load8(a + i) != load8(b + i)) return false;
    // For n = 13 the loop compares bytes 0 to 7 and this compares 5 to 12, so no byte past the end
    // is read.
    return i == n || load8(a + n - 8) == load8(b + n - 8);
  }
  if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
  if (n >= 2) return load2(a) == load2(b) && load2(a + n - 2) == load2(b + n - 2);
  return n == 0 || a[0] == b[0];
}

}  // namespace

CommandTable::CommandTable(std::span<const std::span<const CommandSpec>> tables) {
  for (const auto& table : tables) {
    for (const CommandSpec& spec : table) {
      size_t n = spec.name.size();
      if (n < kMinName || n > kMaxName) fatal("command name of bad length: " + std::string(spec.name));
      // find sees only what is indexed so far, so the second of two equal names ends the process.
      // The length check must come first, as n indexes by_length_ next.
      if (find(spec.name)) fatal("command listed twice: " + std::string(spec.name));
      // Only the address is kept: the tables must outlive this object.
      by_length_[n].push_back(&spec);
      ++count_;
    }
  }
}

const CommandSpec* CommandTable::find(std::string_view name) const noexcept {
  size_t n = name.size();
  if (n < kMinName || n > kMaxName) return nullptr;
  for (const CommandSpec* spec : by_length_[n])
    if (same_bytes(spec->name.data(), name.data(), n)) return spec;
  return nullptr;
}

const CommandTable& command_table() {
  static const CommandTable table(subsystem_command_tables());
  return table;
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

void run_command(App& app, const CommandSpec& spec, Invocation&& invocation) {
  Call call(app, std::move(invocation));
  Result<Json> result = fail("");
  try {
    result = spec.handler(call);
  } catch (const ArgumentFailure& failure) {
    result = fail(failure.sentence);
  } catch (const fw::json::DecodeError& e) {
    // A value inside an argument that the handler decodes itself: the
    // reason is the argument reader's own sentence.
    result = fail("invalid args for command `" + std::string(spec.name) + "`: " + e.what());
  } catch (...) {
    // The last line: whatever a handler throws is answered with a plain
    // sentence and never ends the process.
    result = fail("The command " + std::string(spec.name) +
                  " failed unexpectedly: " + fault_text("command " + std::string(spec.name) + ":"));
  }
  // The answer goes out before the wipe, as its text is written from the result's strings.
  call.answer(result);
  if (call.holds_secrets()) {
    if (result.ok()) json::wipe_strings(result.value());
    call.wipe_arguments();
  }
}

bool invoke_handler(App& app, Invocation&& invocation, const CommandTable& table) {
  const CommandSpec* spec = table.find(invocation.name);
  // The invocation has not been moved yet, so the caller still holds its responder and can reject.
  if (!spec) return false;
  if (spec->kind == CommandKind::Sync) {
    run_command(app, *spec, std::move(invocation));
  } else {
    // Shared by the task and this function, so that the invocation is still here to answer when
    // spawn refuses. The task refers to app, which must outlive it.
    auto task = std::make_shared<Invocation>(std::move(invocation));
    if (!runtime::spawn([&app, spec, task] { run_command(app, *spec, std::move(*task)); })) {
      Call call(app, std::move(*task));
      call.answer(fail(runtime::thread_refused_text()));
    }
  }
  return true;
}

}  // namespace fw
