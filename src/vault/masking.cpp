/*
 * Runs a program with secrets in its environment and replaces their values in what it prints.
 * run_with_secrets builds the environment, spawns the program and, when there are values to mask,
 * gives each output pipe to a thread running pump_masked_output. That loop collects bytes, asks
 * masked_output_cut how many can go out, masks that part and keeps the rest for the next read.
 * Buffers and copies that hold values are wiped by destructors, so early returns are covered too.
 */
#include "vault/masking.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "app/runtime.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "base/secret_memory.hpp"

// POSIX leaves this declaration to the program.
extern char** environ;

namespace fw::vault {

namespace {

constexpr size_t kReadSize = 8192;
constexpr size_t kLongLine = 65536;

std::vector<std::string> non_empty(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const auto& v : values)
    if (!v.empty()) out.push_back(v);
  return out;
}

void wipe_all(std::vector<std::string>& texts) noexcept {
  for (auto& text : texts) wipe(text);
}

}  // namespace

std::string mask_secret_values(std::string_view bytes, const std::vector<std::string>& values) {
  std::string current(bytes);
  for (const auto& value : values) {
    if (value.empty() || current.find(value) == std::string::npos) continue;
    std::string next;
    next.reserve(current.size());
    size_t pos = 0;
    while (pos < current.size()) {
      // After a match the scan goes on behind it: "aaa" with the value "aa" gives "[secret]a".
      if (current.compare(pos, value.size(), value) == 0) {
        next += kSecretMarker;
        pos += value.size();
      } else {
        next += current[pos++];
      }
    }
    // The previous round's text still holds the value just replaced, so it is wiped before it is
    // let go.
    wipe(current);
    current = std::move(next);
  }
  return current;
}

void capture_output_capped(CaptureBuffer& buffer, std::string_view bytes) {
  if (bytes.empty()) return;
  std::lock_guard lock(buffer.mutex);
  // The comparison comes first because the unsigned subtraction would wrap once the buffer is over
  // the limit. With 10 bytes of room, a piece of 25 adds 10 and sets `truncated`.
  const size_t room = buffer.bytes.size() >= kCaptureLimit ? 0 : kCaptureLimit - buffer.bytes.size();
  if (bytes.size() > room) buffer.truncated = true;
  buffer.bytes.append(bytes.substr(0, std::min(room, bytes.size())));
}

OutputSink write_to_fd(int fd) {
  return [fd](std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      // A write may take only part of the bytes; the loop goes on with the remainder.
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  };
}

OutputSink capture_into(std::shared_ptr<CaptureBuffer> buffer) {
  return [buffer = std::move(buffer)](std::string_view bytes) { capture_output_capped(*buffer, bytes); };
}

size_t masked_output_cut(std::string_view pending, const std::vector<std::string>& values) {
  size_t longest = 0;
  for (const auto& v : values) longest = std::max(longest, v.size());
  // An unfinished value can show at most all its bytes but one. With a longest value of 10 and
  // 65,600 pending bytes without a line feed, keep is 9 and the cut starts at 65,591.
  const size_t keep = longest > 0 ? longest - 1 : 0;
  size_t cut;
  if (size_t nl = pending.rfind('\n'); nl != std::string_view::npos)
    cut = nl + 1;
  else if (pending.size() > kLongLine + keep)
    cut = pending.size() - keep;
  else
    return 0;

  // Moving the cut back can make it fall inside another value: repeat
  // until no value straddles it.
  for (bool moved = true; moved && cut > 0;) {
    // The cut only ever moves towards 0, so the repetition ends.
    moved = false;
    for (const auto& v : values) {
      // A single byte can neither straddle a cut nor arrive in part.
      if (v.size() < 2) continue;
      // A complete occurrence that begins before the cut and ends after it.
      for (size_t s = cut >= v.size() - 1 ? cut - (v.size() - 1) : 0; s < cut; ++s) {
        // With the value "a\nb" and pending "xa\nb", the line feed puts the cut at 3; the match at
        // 1 ends at 4, so the cut moves back to 1 and only "x" goes out.
        if (s + v.size() > cut && pending.compare(s, v.size(), v) == 0) {
          cut = s;
          moved = true;
          break;
        }
      }
      // The pending bytes end with the beginning of the value.
      const size_t from = pending.size() >= v.size() - 1 ? pending.size() - (v.size() - 1) : 0;
      for (size_t s = from; s < cut && s < pending.size(); ++s) {
        std::string_view tail = pending.substr(s);
        // With the same value and pending "xa\n", the tail "a\n" may still grow into the value, so
        // the cut moves from 3 to 1.
        if (std::string_view(v).starts_with(tail)) {
          cut = s;
          moved = true;
          break;
        }
      }
    }
  }
  return cut;
}

void pump_masked_output(int fd, std::vector<std::string> values, const OutputSink& sink) {
  const Fd owned(fd);
  std::erase_if(values, [](const std::string& v) { return v.empty(); });
  size_t longest = 0;
  for (const auto& v : values) longest = std::max(longest, v.size());
  // The pending bytes never outgrow a long line, a read and a value, so
  // their buffer is never moved; it and the values are wiped at the end.
  std::string pending;
  pending.reserve(kLongLine + kReadSize + longest);
  char buffer[kReadSize];
  // Declared after the buffers it refers to, so it is destroyed before them and wipes memory that
  // still exists.
  struct Wiped {
    std::vector<std::string>& values;
    std::string& pending;
    char* buffer;
    ~Wiped() {
      wipe_all(values);
      wipe(pending);
      wipe_bytes(buffer, kReadSize);
    }
  } wiped{values, pending, buffer};
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Nothing can follow any more, so a held-back beginning of a value is ordinary output now
      // and is passed on.
      if (!pending.empty()) sink(mask_secret_values(pending, values));
      return;
    }
    pending.append(buffer, static_cast<size_t>(n));
    size_t cut = masked_output_cut(pending, values);
    if (cut == 0) continue;
    sink(mask_secret_values(std::string_view(pending).substr(0, cut), values));
    // The kept bytes move to the front, where the next read completes them.
    pending.erase(0, cut);
  }
}

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  for (const auto& [name, value] : env) {
    // The "=" belongs to the comparison, so that a pair named PATH does not replace an entry such
    // as PATHEXT.
    const std::string prefix = name + "=";
    auto it = std::find_if(out.begin(), out.end(), [&](const std::string& s) { return s.starts_with(prefix); });
    if (it != out.end())
      *it = prefix + value;
    else
      out.push_back(prefix + value);
  }
  return out;
}

namespace {

// The result points into the strings of `items`, which must stay alive and unchanged while it is
// used; the closing null ends the array for posix_spawnp.
std::vector<char*> pointers(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct Pipe {
  Fd read, write;
};

}  // namespace

Result<int> run_with_secrets(const std::vector<std::string>& command,
                             const std::vector<std::pair<std::string, std::string>>& env,
                             const std::vector<std::string>& values) {
  if (command.empty()) return fail("Cannot start : no program given.");
  // The copies of the values made here are wiped however the run ends.
  struct Copies {
    std::vector<std::string> masks, environment;
    ~Copies() {
      wipe_all(masks);
      wipe_all(environment);
    }
  } copies{non_empty(values), child_environment(env)};
  const auto& masks = copies.masks;
  const bool masking = !masks.empty();
  std::vector<std::string> args = command;
  auto argv = pointers(args);
  auto envp = pointers(copies.environment);

  Pipe out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (masking) {
    int a[2], b[2];
    // The flag closes the original pipe ends when the program starts, while the duplicates made
    // onto its standard output and error stay open.
    if (::pipe2(a, O_CLOEXEC) != 0) return fail("Cannot start " + command[0] + ": " + errno_text());
    out.read.reset(a[0]), out.write.reset(a[1]);
    if (::pipe2(b, O_CLOEXEC) != 0) return fail("Cannot start " + command[0] + ": " + errno_text());
    err.read.reset(b[0]), err.write.reset(b[1]);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
  }
  // The program gets the default handling of the signals the client
  // changes for itself, and no blocked signals.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  // The signal set and mask count only with these flags. An ignored signal stays ignored across
  // exec, so the program could otherwise start deaf to an interrupt.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0].c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns its error number and does not promise to set errno.
  if (rc != 0) return fail("Cannot start " + command[0] + ": " + errno_text(rc));

  // From here the program shares the terminal: an interrupt is the
  // program's to handle, and the client waits for it to end. A reader
  // whose terminal went away must not be killed by SIGPIPE either.
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);

  std::vector<std::thread> readers;
  if (masking) {
    // A pipe reports end of input only once its write ends are all closed; with these left open
    // the readers would never finish and the joins below would hang.
    out.write.close_now();
    err.write.close_now();
    const Status started = runtime::start_threads([&] {
      int out_fd = out.read.release(), err_fd = err.read.release();  // the readers close them
      // Each reader owns its copy and wipes it when it ends.
      readers.emplace_back(
          [out_fd, masks]() mutable { pump_masked_output(out_fd, std::move(masks), write_to_fd(STDOUT_FILENO)); });
      readers.emplace_back(
          [err_fd, masks]() mutable { pump_masked_output(err_fd, std::move(masks), write_to_fd(STDERR_FILENO)); });
    });
    if (!started) {
      // Destroying a joinable thread ends the process, so a reader that did start is detached
      // before returning.
      for (auto& t : readers) t.detach();
      return fail("Cannot read the program's output: " + started.message());
    }
  }

  int status = 0;
  pid_t waited;
  do {
    // A signal handled by the client can interrupt the wait, which is then simply repeated.
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) {
    const std::string why = errno_text();
    for (auto& t : readers) t.detach();
    return fail(why);
  }
  // The program may be gone while the pipes still hold its last output; joining lets the readers
  // pass it on first.
  for (auto& t : readers) t.join();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A program ended by SIGINT, signal 2, answers 130, as a shell would report it.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace fw::vault
