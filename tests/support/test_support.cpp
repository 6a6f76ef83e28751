/*
 * Gives a test process its own home folder, runs the app's commands through the dispatcher, and
 * offers helpers for waiting, dropped privileges, sockets and descriptors. A command goes from
 * call through invoke to start, which hands one Recorder to the dispatcher as both responder and
 * channel sink; finish then waits on that Recorder and moves what it gathered into an Outcome. ok
 * and err add the expectation on top. isolate_home has to run first, because fresh_dir builds on
 * the folder it sets and the shared headless app opens its data there.
 */
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "startup/startup.hpp"

namespace fw::test {

namespace {
std::filesystem::path g_home;
}

void isolate_home() {
  // A writable array, because mkdtemp puts the name it chose in place of the X's.
  char tmpl[] = "/tmp/fennowick-test-XXXXXX";
  char* dir = ::mkdtemp(tmpl);
  if (!dir) std::abort();
  g_home = dir;
  for (const char* sub : {".local/share", ".cache", ".config", "tmp", "run"})
    std::filesystem::create_directories(g_home / sub);
  // The XDG rules ask that the runtime folder be open to its owner alone.
  std::filesystem::permissions(g_home / "run", std::filesystem::perms::owner_all);
  ::setenv("HOME", g_home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (g_home / ".local/share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (g_home / ".cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (g_home / ".config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (g_home / "run").c_str(), 1);
  ::setenv("TMPDIR", (g_home / "tmp").c_str(), 1);
  // Remove the folder when the process ends normally.
  std::atexit([] {
    // With an error code a failed removal is ignored; an exception leaving an exit handler would
    // end the process abnormally.
    std::error_code ec;
    std::filesystem::remove_all(g_home, ec);
  });
}

const std::filesystem::path& home() { return g_home; }

// One counter serves all names, so asking twice for "a" gives "a-1" and then "a-2", and no folder
// is handed out twice.
std::filesystem::path fresh_dir(const std::string& name) {
  static int counter = 0;
  auto dir = g_home / "t" / (name + "-" + std::to_string(++counter));
  std::filesystem::create_directories(dir);
  return dir;
}

std::filesystem::path fixtures_dir() {
  const char* src = std::getenv("FENNOWICK_SOURCE_DIR");
  // A source folder of "/work/app" gives "/work/shared/fixtures". The variable must not end in a
  // slash, or parent_path would strip only the slash.
  std::filesystem::path base = src ? src : ".";
  return base.parent_path() / "shared" / "fixtures";
}

namespace {

// The answer's text parsed as a transport hands it on: through the reader
// that leaves no copy of a secret value, the text wiped after. An answer that
// is not JSON is a fault of the command: it is recorded as a failure that
// quotes the answer's start, and the waiter is woken all the same.
Json answer_value(std::string& text) {
  Json value;
  if (auto doc = json::parse(text)) {
    value = std::move(doc->value);
  } else {
    // Past the reader's bounds for outside input (an answer may nest deeper
    // than a call's arguments may), the plain parser decides.
    try {
      value = Json::parse(text);
    } catch (const std::exception& e) {
      constexpr size_t kQuoted = 200;
      const std::string start = text.substr(0, kQuoted) + (text.size() > kQuoted ? "…" : "");
      ADD_FAILURE() << "the command answered text that is not JSON (" << e.what() << "): " << start;
      value = "the answer was not JSON: " + start;
    }
  }
  wipe(text);
  return value;
}

}  // namespace

void Recorder::resolve(std::string text) { answer(true, std::move(text)); }

void Recorder::reject(std::string text) { answer(false, std::move(text)); }

// The text is parsed before the lock is taken, so a long answer does not hold up channel messages.
// The fields are set together under the lock, so a waiter that sees answered also sees ok and
// value.
void Recorder::answer(bool succeeded, std::string text) {
  Json parsed = answer_value(text);
  std::lock_guard lock(mutex_);
  answered = true;
  ok = succeeded;
  value = std::move(parsed);
  cv_.notify_all();
}

void Recorder::message(uint32_t channel, uint64_t index, const Json& message) {
  std::lock_guard lock(mutex_);
  messages.push_back({channel, index, message, false});
  cv_.notify_all();
}

// Raw bytes are kept as a JSON string in the same list as the messages, so the order of arrival
// holds across both kinds.
void Recorder::bytes(uint32_t channel, uint64_t index, std::string_view data) {
  std::lock_guard lock(mutex_);
  messages.push_back({channel, index, Json(std::string(data)), false});
  cv_.notify_all();
}

// The flag is not kept per channel: the end of any one channel satisfies a wait for the end
// marker.
void Recorder::end(uint32_t channel, uint64_t index) {
  std::lock_guard lock(mutex_);
  messages.push_back({channel, index, nullptr, true});
  ended_ = true;
  cv_.notify_all();
}

// ok is false until an answer comes, so the condition tests answered first; otherwise a wait for
// the channel's end would return at once.
bool Recorder::wait(bool channel_end, std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  // A refused command may never have opened its channel: no end marker comes.
  if (cv_.wait_for(lock, deadline, [&] { return answered && (!channel_end || ended_ || !ok); })) return true;
  ADD_FAILURE() << "waited " << std::chrono::duration_cast<std::chrono::seconds>(deadline).count() << " s for "
                << (answered ? "the channel's end marker after the answer" : "the command's answer") << "; "
                << messages.size() << " channel messages came";
  return false;
}

// The count is a total since the start, not of new messages: with 2 already there, a wait for 3
// needs just one more.
bool Recorder::wait_messages(size_t count) {
  std::unique_lock lock(mutex_);
  if (cv_.wait_for(lock, kWaitDeadline, [&] { return messages.size() >= count; })) return true;
  ADD_FAILURE() << "waited for " << count << " channel messages, " << messages.size() << " came";
  return false;
}

// Arguments that do not parse throw before anything is invoked. The Recorder is shared with the
// invocation, so it outlives a test that stops waiting.
Started start(App& app, const std::string& name, const std::string& args_json, const CommandTable& table) {
  Started started;
  started.recorder = std::make_shared<Recorder>();
  Invocation inv;
  inv.name = name;
  auto doc = json::parse(args_json);
  if (!doc) throw std::runtime_error("bad test arguments: " + doc.message());
  inv.body = std::move(*doc);
  inv.responder = started.recorder;
  inv.channels = started.recorder;
  started.found = invoke_handler(app, std::move(inv), table);
  return started;
}

// The value and the messages are moved out of the Recorder, so finish is to be called once for
// each start.
Outcome Started::finish(bool wait_channel_end) {
  Outcome out;
  out.found = found;
  // An unknown name returns at once instead of waiting out the deadline for an answer.
  if (!found) return out;
  if (!recorder->wait(wait_channel_end)) {
    // The command is still running and may answer later: its recorder is
    // shared, so nothing here is taken from under it.
    out.value = "no answer came";
    return out;
  }
  out.ok = recorder->ok;
  out.value = std::move(recorder->value);
  out.messages = std::move(recorder->messages);
  return out;
}

Outcome invoke(App& app, const std::string& name, const std::string& args_json, bool wait_channel_end,
               const CommandTable& table) {
  return start(app, name, args_json, table).finish(wait_channel_end);
}

Outcome call(const std::string& name, const Json& args, bool wait_channel_end) {
  // A command whose channel argument has another name than onEvent needs wait_channel_end set by
  // the caller.
  return invoke(headless_app(), name, args.dump(), wait_channel_end || args.contains("onEvent"));
}

// The expectations do not stop the test, so the value comes back even after a failure.
Json ok(const std::string& name, const Json& args) {
  auto out = call(name, args);
  EXPECT_TRUE(out.found) << name;
  EXPECT_TRUE(out.ok) << name << " " << args.dump() << ": " << out.value.dump();
  return out.value;
}

std::string err(const std::string& name, const Json& args) {
  auto out = call(name, args);
  EXPECT_TRUE(out.found) << name;
  EXPECT_FALSE(out.ok) << name << " " << args.dump() << " answered " << out.value.dump();
  // A string is answered without its JSON quotes, so a test can compare the sentence directly;
  // other values come as JSON text.
  return out.value.is_string() ? out.value.get<std::string>() : out.value.dump();
}

namespace {

// Keeps the answer as the text it came as, where Recorder would parse it and wipe the text.
struct RawAnswer : Responder {
  void resolve(std::string text) override { settle(true, std::move(text)); }
  void reject(std::string text) override { settle(false, std::move(text)); }
  void settle(bool ok, std::string text) {
    std::lock_guard lock(mutex);
    answered = true;
    succeeded = ok;
    answer = std::move(text);
    cv.notify_all();
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool answered = false, succeeded = false;
  std::string answer;
};

}  // namespace

std::string raw_answer(const std::string& name, const Json& args) {
  auto responder = std::make_shared<RawAnswer>();
  Invocation inv;
  inv.name = name;
  auto doc = json::parse(args.dump());
  if (!doc) throw std::runtime_error("bad test arguments");
  inv.body = std::move(*doc);
  inv.responder = responder;
  EXPECT_TRUE(invoke_handler(headless_app(), std::move(inv)));
  // Declared after the responder, so the lock is let go before this function gives up its share of
  // the object that holds the mutex.
  std::unique_lock lock(responder->mutex);
  if (!responder->cv.wait_for(lock, kWaitDeadline, [&] { return responder->answered; })) return "no answer";
  EXPECT_TRUE(responder->succeeded) << name << ": " << responder->answer;
  return responder->answer;
}

// The condition is tested before the clock, so it is looked at once even with a deadline of zero.
// The deadline is checked between calls only and does not cut short a done() that blocks.
bool wait_until(const std::function<bool()>& done, const std::string& what, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      ADD_FAILURE() << "waited " << deadline.count() << " ms for " << what;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool run_unprivileged(const std::function<bool()>& body) {
  ::fflush(nullptr);
  // The flush before this keeps buffered output from being printed by both processes. The child
  // has only the calling thread, so a lock another thread held stays locked there.
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Every capability goes, among them the two that let root read and
    // search past permission bits; the files stay the process's own.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 splits each capability set over two 32-bit records; all zero clears the effective,
    // permitted and inheritable sets.
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capset, &header, none) != 0) ::_exit(2);
    // The child inherits the test's state, so a failure recorded before the fork also makes it
    // exit 1. It leaves by _exit, which skips the exit handlers; the one set by isolate_home would
    // delete the home folder the parent still uses.
    bool passed = body() && !::testing::Test::HasFailure();
    ::fflush(nullptr);
    ::_exit(passed ? 0 : 1);
  }
  int status = 0;
  // A signal may interrupt the wait, which is then begun again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal counts as failed, as does exit code 2 when the capabilities could
  // not be dropped.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

App& headless_app() {
  // Made once, at the first call, and shared by every test in the process, so state one test
  // leaves in the app is seen by the next. It is not deleted, so its destructor does not run at
  // exit.
  static App* app = [] {
    auto* a = new App;
    start_headless(*a);
    return a;
  }();
  return *app;
}

std::vector<Fd> idle_connections(uint16_t port, size_t count) {
  std::vector<Fd> out;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (size_t i = 0; i < count; ++i) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_TRUE(fd.valid()) << "socket: " << std::strerror(errno);
    // Without a socket there is nothing to connect, so the list may come back shorter than count.
    if (!fd.valid()) break;
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
        << "connect: " << std::strerror(errno);
    out.push_back(std::move(fd));
  }
  return out;
}

// A timeout of zero makes this a look at the present moment, so a test waiting for closes has to
// call it repeatedly, as with wait_until. End of stream makes a socket readable, hence POLLIN;
// bytes sent by the server would count too.
size_t closed_by_server(const std::vector<Fd>& connections) {
  std::vector<pollfd> polls;
  for (const auto& fd : connections) polls.push_back({fd.get(), POLLIN | POLLRDHUP, 0});
  if (::poll(polls.data(), polls.size(), 0) < 0) return 0;
  size_t closed = 0;
  for (const auto& p : polls)
    if (p.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) ++closed;
  return closed;
}

// Listing the folder opens a descriptor of its own, which is counted as well; it cancels out when
// two results are compared.
size_t open_descriptors() {
  return static_cast<size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

}  // namespace fw::test
