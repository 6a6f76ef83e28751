// The dispatcher's lookup and the handler convention: sentences for missing
// and undecodable arguments, raw bodies, channels and their ordering.
#include "app/dispatcher.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "app/log.hpp"
#include "app/runtime.hpp"
#include "support/test_support.hpp"

namespace fw {
namespace {

using test::invoke;

// A handler that mirrors its input. `arg` hands back a plain value, so a missing or undecodable
// `path` leaves the function before any answer is built. `limit` is copied only when present,
// while `limitGiven` is set either way: `{"path":"a.csv","limit":7}` gives all three keys, and
// without `limit` the answer has just `path` and `limitGiven` false.
Result<Json> echo_args(Call& call) {
  Json out;
  out["path"] = call.arg<std::string>("path");
  if (auto limit = call.optional_arg<uint32_t>("limit")) out["limit"] = *limit;
  out["limitGiven"] = call.optional_arg<uint32_t>("limit").has_value();
  return out;
}

Result<Json> nothing(Call&) { return Json(nullptr); }
Result<Json> fails(Call&) { return fail("The file is gone. Open it again."); }

Result<Json> streams(Call& call) {
  // The channel is read before `count`, so a call with a bad `onEvent` is answered about the
  // channel whatever `count` holds.
  Channel channel = call.channel("onEvent");
  auto count = call.arg<int>("count");
  // Send from another thread as long jobs do; the end marker follows the
  // last message once every copy of the sender is gone.
  std::thread([channel, count] {
    // The lambda owns a copy of the channel, and the join means that every message is sent before
    // the handler answers. The handler's own copy goes when it returns. With a count of 0 nothing
    // is sent and only the end marker follows.
    for (int i = 0; i < count; ++i) channel.send(Json{{"type", "progress"}, {"n", i}});
  }).join();
  return Json("done");
}

Result<Json> raw_reader(Call& call) {
  // The pointer is null when the call did not carry bytes, so it must be checked before use. The
  // header is asked for as `X-Part-Number` although RawBodies sends `x-part-number`, so that test
  // also needs the lookup to ignore case.
  const std::string* body = call.raw_body();
  if (!body) return fail("expected bytes");
  return Json{{"size", body->size()}, {"part", call.header("X-Part-Number").value_or("")}};
}

// Reads a JSON argument by key. RawBodies calls it with a bytes payload to get the sentence for
// that mismatch.
Result<Json> reads_after_raw(Call& call) { return Json(call.arg<std::string>("path")); }

// A handler that reads outside JSON with a throwing accessor, or meets
// another fault, instead of answering a sentence.
Result<Json> throws(Call& call) {
  // Picks the fault to raise. A word that matches no branch, such as "runtime", falls through to
  // the `std::runtime_error` at the end.
  const std::string what = call.arg<std::string>("what");
  // `name` holds an array here, so asking it for a string makes the JSON library throw its type
  // error.
  if (what == "type") return Json(Json::parse(R"({"name":["string","int"]})")["name"].get<std::string>());
  if (what == "range") return Json(Json::object().at("missing"));
  if (what == "memory") throw std::bad_alloc();
  // An int does not derive from `std::exception`, so a handler that catches only that base would
  // miss it.
  if (what == "other") throw 42;
  // The string "x" is no u32, so `decode` throws. Unlike the other faults, this one is answered in
  // the wording of a bad argument.
  if (what == "decode") return Json(json::decode<uint32_t>(Json("x")));
  throw std::runtime_error("internal detail");
}

// The names run from 6 bytes (`kv_get`) to 32 (`disk_usage_open_privacy_settings`), and the lookup
// tests probe just beyond both ends. `echo_args` and `throws` are each listed under a Sync and an
// Async name, so that one handler can be run both ways.
constexpr CommandSpec kTestCommands[] = {
    {"kv_get", CommandKind::Async, nothing},
    {"kv_set", CommandKind::Sync, nothing},
    {"disk_usage_open_privacy_settings", CommandKind::Sync, nothing},
    {"echo_args", CommandKind::Sync, echo_args},
    {"echo_async", CommandKind::Async, echo_args},
    {"fails_now", CommandKind::Sync, fails},
    {"streams_events", CommandKind::Async, streams},
    {"raw_reader", CommandKind::Async, raw_reader},
    {"json_reader_raw", CommandKind::Sync, reads_after_raw},
    {"throws_now", CommandKind::Sync, throws},
    {"throws_later", CommandKind::Async, throws},
};

const CommandTable& test_table() {
  // Both objects are static: the table is built once, on the first call, and the span it is built
  // from lives as long as it does.
  static const std::span<const CommandSpec> tables[] = {kTestCommands};
  static const CommandTable table(tables);
  return table;
}

TEST(CommandTable, FindsExactNamesOnly) {
  const auto& table = test_table();
  struct Case {
    // A `std::string` rather than a C string, so that the last case keeps its trailing NUL:
    // `kv_get` and the NUL make 7 bytes, which must not match the 6-byte name.
    std::string name;
    bool found;
  };
  const Case cases[] = {
      {"kv_get", true},
      {"kv_set", true},
      {"disk_usage_open_privacy_settings", true},
      {"disk_usage_open_privacy_settingsx", false},  // 33 bytes
      {"kv_ge", false},                              // 5 bytes
      {"KV_GET", false},
      {"kv_get ", false},
      {"kv-get", false},
      {"kv_gex", false},
      {"", false},
      {std::string("kv_get\0", 7), false},
  };
  for (const auto& c : cases) {
    const CommandSpec* spec = table.find(c.name);
    EXPECT_EQ(spec != nullptr, c.found) << c.name;
    if (spec) {
      // A non-null result is not enough, since a loose comparison could return a neighbour's spec.
      EXPECT_EQ(spec->name, c.name);
    }
  }
}

TEST(CommandTable, EveryNameReachesItsOwnSpecAcrossLengths) {
  // Names that differ only in their last bytes, at every length class, so the
  // overlapping fixed-width comparison is exercised.
  std::vector<std::string> names;
  std::vector<CommandSpec> specs;
  // 27 lengths with two endings each give 54 names. All of them are in place before the specs are
  // made from them, so the vector no longer moves its strings.
  for (size_t n = 6; n <= 32; ++n)
    for (char last : {'a', 'b'}) names.push_back(std::string(n - 1, 'x') + last);
  for (const auto& n : names) specs.push_back({n, CommandKind::Sync, nothing});
  std::span<const CommandSpec> tables[] = {specs};
  CommandTable table(tables);
  EXPECT_EQ(table.size(), names.size());
  for (const auto& n : names) {
    ASSERT_NE(table.find(n), nullptr) << n;
    EXPECT_EQ(table.find(n)->name, n);
  }
  // Ten bytes, like two names in the table, and different from them only in the last one.
  EXPECT_EQ(table.find(std::string(9, 'x') + 'c'), nullptr);
}

TEST(Dispatcher, ArgumentSentences) {
  App& app = test::headless_app();
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    Json expected;
  };
  // A null `limit` counts as not given, but a null `path` is a type error because the key is
  // required. For `limit`, -1 is an integer out of range and so an invalid value, while 1.5 is the
  // wrong type altogether. `kv_set` succeeds with an argument its handler never reads.
  const Case cases[] = {
      {"echo_args", R"({"path":"a.csv"})", true, {{"path", "a.csv"}, {"limitGiven", false}}},
      {"echo_args", R"({"path":"a.csv","limit":null})", true, {{"path", "a.csv"}, {"limitGiven", false}}},
      {"echo_args", R"({"path":"a.csv","limit":7})", true, {{"path", "a.csv"}, {"limit", 7}, {"limitGiven", true}}},
      {"echo_args", R"({})", false, "command echo_args missing required key path"},
      {"echo_args", R"({"path":null})", false,
       "invalid args `path` for command `echo_args`: invalid type: null, expected a string"},
      {"echo_args", R"({"path":5})", false,
       "invalid args `path` for command `echo_args`: invalid type: integer `5`, expected a string"},
      {"echo_args", R"({"path":"a","limit":-1})", false,
       "invalid args `limit` for command `echo_args`: invalid value: integer `-1`, expected u32"},
      {"echo_args", R"({"path":"a","limit":1.5})", false,
       "invalid args `limit` for command `echo_args`: invalid type: floating point `1.5`, expected u32"},
      {"echo_async", R"({})", false, "command echo_async missing required key path"},
      {"fails_now", R"({})", false, "The file is gone. Open it again."},
      {"kv_set", R"({"anything":1})", true, nullptr},
      {"streams_events", R"({"onEvent":"__CHANNEL__:x","count":1})", false,
       "invalid args `onEvent` for command `streams_events`: invalid channel value `__CHANNEL__:x`, expected a "
       "string in the `__CHANNEL__:ID` format"},
      {"streams_events", R"({"onEvent":12,"count":1})", false,
       "invalid args `onEvent` for command `streams_events`: invalid channel value `12`, expected a string in the "
       "`__CHANNEL__:ID` format"},
      {"streams_events", R"({"count":1})", false, "command streams_events missing required key onEvent"},
  };
  for (const auto& c : cases) {
    auto out = invoke(app, c.command, c.args, false, test_table());
    // `found` tells an unknown name from a handler that failed; without it the checks below would
    // have no answer to judge.
    ASSERT_TRUE(out.found) << c.command;
    EXPECT_EQ(out.ok, c.ok) << c.command << " " << c.args << " -> " << out.value.dump();
    EXPECT_EQ(out.value, c.expected) << c.command << " " << c.args;
  }
}

TEST(Dispatcher, AThrowingHandlerAnswersAPlainSentence) {
  // Whatever a handler throws, synchronous or not, the caller gets a
  // sentence without the library's text, the log gets that text, and the
  // process goes on to answer the next call.
  App& app = test::headless_app();
  const auto log_file = test::fresh_dir("fault-log") / "Fennowick.log";
  log::set_stdout(false);
  // The log must go to this file before the first call, because each case reads its entry back
  // from there.
  log::set_file(log_file);
  struct Case {
    const char* what;
    const char* sentence_end;
    const char* logged;
  };
  const Case cases[] = {
      {"type", "an internal error stopped it (the log has the details)", "type must be string, but is array"},
      {"range", "an internal error stopped it (the log has the details)", "key 'missing' not found"},
      {"runtime", "an internal error stopped it (the log has the details)", "internal detail"},
      {"memory", "there was not enough memory", "std::bad_alloc"},
      {"other", "an internal error stopped it (the log has the details)", "an exception of an unknown type"},
  };
  for (const char* command : {"throws_now", "throws_later"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + " " + c.what);
      auto out = invoke(app, command, std::string(R"({"what":")") + c.what + "\"}", false, test_table());
      ASSERT_TRUE(out.found);
      EXPECT_FALSE(out.ok);
      EXPECT_EQ(out.value, "The command " + std::string(command) + " failed unexpectedly: " + c.sentence_end);
      // The file is opened afresh for each case and read as soon as the answer is in, so the
      // dispatcher has to log a fault before it answers, also for `throws_later`.
      std::ifstream in(log_file);
      const std::string logged((std::istreambuf_iterator<char>(in)), {});
      EXPECT_NE(logged.find("command " + std::string(command) + ": "), std::string::npos) << logged;
      EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    }
  }
  // A value the handler decodes itself is worded as an argument is.
  for (const char* command : {"throws_now", "throws_later"}) {
    auto out = invoke(app, command, R"({"what":"decode"})", false, test_table());
    EXPECT_FALSE(out.ok);
    // No argument name stands between "invalid args" and "for command", since the handler decoded
    // a loose value and not one of the call's keys.
    EXPECT_EQ(out.value,
              "invalid args for command `" + std::string(command) + "`: invalid type: string \"x\", expected u32");
  }
  EXPECT_TRUE(invoke(app, "echo_async", R"({"path":"still here"})", false, test_table()).ok);
}

TEST(Runtime, AFaultEscapingATaskIsLoggedAndTheWorkersGoOn) {
  // Atomic because a worker sets it while the test polls it.
  std::atomic<bool> ran{false};
  // `spawn` returns true for this task too: the result does not tell how the task ends.
  EXPECT_TRUE(runtime::spawn([] { throw std::runtime_error("escaped"); }));
  EXPECT_TRUE(runtime::spawn([&] { ran = true; }));
  EXPECT_TRUE(test::wait_until([&] { return ran.load(); }, "the task after the one that threw"));
}

TEST(Dispatcher, UnknownNamesAreNotFound) {
  App& app = test::headless_app();
  // The lengths are 7, 3, 19 and 33 bytes, so there are names shorter than the shortest entry,
  // longer than the longest and in between.
  for (const char* name : {"kv_getx", "abc", "plugin:event|listen", "disk_usage_open_privacy_settingsX"}) {
    auto out = invoke(app, name, "{}", false, test_table());
    EXPECT_FALSE(out.found) << name;
  }
  EXPECT_EQ(command_not_found("kv_getx"), "Command kv_getx not found");
}

// Sends invocations with raw bodies the way a transport does.
struct RawCall {
  // Shared with the invocation as its responder. The tests move `inv` away and then wait on this
  // pointer, which still reaches the same recorder.
  std::shared_ptr<test::Recorder> recorder = std::make_shared<test::Recorder>();
  Invocation inv;
  RawCall(const std::string& name, std::string bytes, Headers headers) {
    inv.name = name;
    // Storing a string makes the body raw bytes; a call with JSON arguments stores a parsed
    // document in the same field.
    inv.body = std::move(bytes);
    inv.headers = std::move(headers);
    inv.responder = recorder;
  }
};

TEST(Dispatcher, RawBodies) {
  App& app = test::headless_app();
  RawCall part("raw_reader", std::string(1000, 'z'), {{"x-part-number", "3"}});
  ASSERT_TRUE(invoke_handler(app, std::move(part.inv), test_table()));
  // `raw_reader` is Async, so `ok` and `value` may be read only after this wait.
  part.recorder->wait();
  EXPECT_TRUE(part.recorder->ok);
  EXPECT_EQ(part.recorder->value, (Json{{"size", 1000}, {"part", "3"}}));

  RawCall wrong("json_reader_raw", "abc", {});
  // True although the call fails: the return value says that the name was found, and the failure
  // arrives through the recorder.
  ASSERT_TRUE(invoke_handler(app, std::move(wrong.inv), test_table()));
  wrong.recorder->wait();
  EXPECT_FALSE(wrong.recorder->ok);
  EXPECT_EQ(wrong.recorder->value,
            "command json_reader_raw expected a value for key path but the IPC call used a bytes payload");
}

// The tests' recorder ends every wait with a failure that says why: an
// answer that is not JSON wakes the waiter at once, and one that never comes
// ends the wait at its deadline, instead of holding the test until the test
// runner's time-out.
TEST(TestRecorder, AMalformedOrMissingAnswerFailsTheWaitWithItsReason) {
  for (const bool succeeded : {true, false}) {
    auto recorder = std::make_shared<test::Recorder>();
    std::thread answering;
    // The malformed answer is given on the second thread, so failures from all threads have to be
    // caught. The join stays inside the statement so that the thread is finished before the
    // catching ends. The macro wants exactly one failure, containing the given text.
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
        {
          answering = std::thread([recorder, succeeded] {
            if (succeeded)
              recorder->resolve("{\"rows\": [1, 2");
            else
              recorder->reject("not json at all");
          });
          EXPECT_TRUE(recorder->wait());
          answering.join();
        },
        "not JSON");
    EXPECT_EQ(recorder->ok, succeeded);
    // The value is a string even when the malformed answer came through `resolve`.
    EXPECT_TRUE(recorder->value.is_string());
  }
  auto silent = std::make_shared<test::Recorder>();
  // The expected failure comes from `wait` itself. Its false result satisfies the inner check; a
  // true result would add a second failure and break the macro's count of one.
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(silent->wait(false, std::chrono::milliseconds(1))), "the command's answer");
  auto unended = std::make_shared<test::Recorder>();
  unended->resolve("\"done\"");
  // The answer is valid JSON and already there, but the first argument also asks for the channel's
  // end, which never comes.
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(unended->wait(true, std::chrono::milliseconds(1))), "end marker");
}

TEST(Dispatcher, ChannelMessagesAreIndexedInOrderThenEnd) {
  App& app = test::headless_app();
  for (int count : {0, 1, 50}) {
    auto out = invoke(app, "streams_events", R"({"onEvent":"__CHANNEL__:42","count":)" + std::to_string(count) + "}",
                      true, test_table());
    ASSERT_TRUE(out.ok) << out.value;
    // One more than `count`, for the end marker. It takes the next index: after 50 messages
    // numbered 0 to 49 it has 50, and with no messages it stands alone at 0.
    ASSERT_EQ(out.messages.size(), static_cast<size_t>(count) + 1);
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(out.messages[i].channel, 42u);
      EXPECT_EQ(out.messages[i].index, static_cast<uint64_t>(i));
      EXPECT_EQ(out.messages[i].message["n"], i);
      EXPECT_FALSE(out.messages[i].end);
    }
    EXPECT_TRUE(out.messages.back().end);
    EXPECT_EQ(out.messages.back().index, static_cast<uint64_t>(count));
  }
}

TEST(Dispatcher, AsyncCommandsReturnBeforeTheHandlerRuns) {
  App& app = test::headless_app();
  std::vector<std::shared_ptr<test::Recorder>> recorders;
  for (int i = 0; i < 20; ++i) {
    auto rec = std::make_shared<test::Recorder>();
    Invocation inv;
    inv.name = "echo_async";
    inv.body = *json::parse(R"({"path":")" + std::to_string(i) + "\"}");
    inv.responder = rec;
    EXPECT_TRUE(invoke_handler(app, std::move(inv), test_table()));
    recorders.push_back(rec);
  }
  for (int i = 0; i < 20; ++i) {
    // The calls may finish in any order, so each is waited for on its own recorder and checked
    // against the number it was sent with.
    recorders[i]->wait();
    EXPECT_EQ(recorders[i]->value["path"], std::to_string(i));
  }
}

TEST(Runtime, BlockedTasksDoNotStarveNewOnes) {
  // A task that waits on another must not deadlock even when many wait.
  // The tasks share their state, not the test's frame: the last waiter is
  // still unlocking the mutex after the test has seen it done.
  constexpr int kWaiters = 40;
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    // Guarded by `m`, while `done` is atomic because the test reads it without the lock.
    int released = 0;
    std::atomic<int> done{0};
  };
  auto shared = std::make_shared<Shared>();
  for (int i = 0; i < kWaiters; ++i) {
    runtime::spawn([shared] {
      std::unique_lock lock(shared->m);
      // The predicate lets a task that starts after the notification pass at once; a bare wait
      // would sleep for good.
      shared->cv.wait(lock, [&] { return shared->released > 0; });
      ++shared->done;
    });
  }
  // Queued behind 40 tasks that may all be blocked. If they held every worker and no other were
  // added, this one would never run and none of them would wake.
  runtime::spawn([shared] {
    std::lock_guard lock(shared->m);
    shared->released = 1;
    shared->cv.notify_all();
  });
  EXPECT_TRUE(test::wait_until([&] { return shared->done == kWaiters; }, "every waiting task"));
}

}  // namespace
}  // namespace fw
