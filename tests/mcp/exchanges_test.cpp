// Approvals, password prompts and window calls against a scripted window
// that answers through the `mcp_` commands; grants on an injected monotonic
// clock; time-outs with short limits.
#include "mcp/exchanges.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "fake_window.hpp"
#include "mcp/activity_log.hpp"
#include "mcp/grants.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/call.hpp"
#include "mcp/tools/window_tools.hpp"
#include "support/memory_scan.hpp"

namespace fw::mcp {
namespace {

using fake::answer_approvals;
using fake::Event;
using fake::FakeWindow;
using fake::WindowedApp;
using nlohmann::json;
using nlohmann::ordered_json;

// Compared as a whole, since this text is what keeps an agent from repeating the declined call.
constexpr std::string_view kDeclined =
    "The Fennowick user declined this action. Don't call it again: ask the user what they want instead.";

// A settable monotonic clock.
struct TestClock {
  // Shared with the function installed in the state, so the counter lives as long as either needs
  // it. It is atomic because one test advances it while other threads read it.
  std::shared_ptr<std::atomic<int64_t>> seconds = std::make_shared<std::atomic<int64_t>>(1000);
  void install(McpState& state) {
    // The pointer is copied into the function, so the function doesn't depend on where this object
    // lives.
    auto s = seconds;
    state.monotonic_now = [s] { return MonotonicClock::time_point(std::chrono::seconds(s->load())); };
  }
  void advance(int64_t by) { *seconds += by; }
};

// The activity entries in the JSON form of the log, oldest first. It is a copy: entries written
// later don't appear in it.
std::vector<ordered_json> memory_log(McpState& state) {
  std::vector<ordered_json> out;
  for (const auto& entry : state.log_entries()) out.push_back(log_entry_json(entry));
  return out;
}

// Three approvals on one window, then the log they leave: one allowed, one declined, and one asked
// by a terminal command, whose texts are worded differently.
TEST(McpApproval, AllowOnceDeclineAndTheirLogEntries) {
  WindowedApp w;
  w.window->set_script(answer_approvals({{"allow", true}}));
  EXPECT_TRUE(approve_change(&w.app, "convert_file", "Write out.csv\r\nFrom: in.parquet").ok());

  Event shown = w.window->events("mcp-approval").at(0);
  EXPECT_EQ(shown.payload["tool"], "convert_file");
  EXPECT_EQ(shown.payload["summary"], "Write out.csv\r\nFrom: in.parquet");  // the caller's text, whole
  // An id has the form time-tool-suffix. The check takes what follows the last dash and expects
  // the tool's name between dashes right before it.
  const std::string id = shown.payload["id"];
  EXPECT_TRUE(id.ends_with("-convert_file-" + id.substr(id.rfind('-') + 1)));
  // The part before the first dash is a count of milliseconds since 1970. A count in seconds would
  // have three digits fewer and fail here.
  EXPECT_GT(std::stoull(id.substr(0, id.find('-'))), 1700000000000ULL);
  // A plain change offers two grants: a narrow one for this tool and a wide one for the tools that
  // ask first.
  ASSERT_EQ(shown.payload["offers"].size(), 2u);
  EXPECT_EQ(shown.payload["offers"][0],
            ordered_json::parse(R"({"key":"convert_file","choice":"Auto-approve convert_file",)"
                                R"("label":"AI clients write files","wide":false})"));
  EXPECT_EQ(shown.payload["offers"][1]["key"], "tools:*");
  EXPECT_EQ(shown.payload["offers"][1]["wide"], true);

  // The window is joined before its script is replaced, so that the exchange with the old script
  // is over.
  w.window->join();
  w.window->set_script(answer_approvals({{"allow", false}}));
  // Without a grant scope the dialog gets no offers, so the user can answer for this one call
  // only.
  auto declined = approve(&w.app, "api_delete_request", "Delete a.http", std::nullopt);
  ASSERT_FALSE(declined.ok());
  EXPECT_EQ(declined.message(), kDeclined);
  EXPECT_TRUE(w.window->events("mcp-approval").back().payload["offers"].empty());
  w.window->join();
  // The prefix `terminal_` selects the shorter wording. The last argument is the command line,
  // which the log shows as the summary in place of the dialog's text.
  auto terminal =
      request_approval(w.app, "terminal_rm", "A command wants…", {}, {}, {"/s3/dev"}, "fennowick secret rm");
  EXPECT_EQ(terminal.message(), "Declined in Fennowick; nothing was run.");

  w.window->join();
  auto log = memory_log(*w.state);
  ASSERT_EQ(log.size(), 3u);
  // The summary ends at the first line break, while `full` keeps both lines.
  EXPECT_EQ(log[0]["summary"], "Write out.csv");
  EXPECT_EQ(log[0]["full"], "Write out.csv\r\nFrom: in.parquet");
  EXPECT_EQ(log[0]["detail"], "Allowed once");
  EXPECT_EQ(log[0]["approval"], true);
  EXPECT_EQ(log[0]["ok"], true);
  EXPECT_EQ(log[1]["detail"], "Declined");
  EXPECT_EQ(log[1]["ok"], false);
  EXPECT_EQ(log[2]["tool"], "terminal_rm");
  EXPECT_EQ(log[2]["summary"], "fennowick secret rm");
  EXPECT_EQ(log[2]["secrets"], ordered_json::array({"/s3/dev"}));
  // Nothing is left waiting.
  EXPECT_EQ(fw::test::invoke(w.app, "mcp_pending_approvals").value, ordered_json::array());
}

// No script is set, so nobody answers and the approval has to end by its own limit.
TEST(McpApproval, UnansweredApprovalIsWithdrawnAfterItsLimit) {
  WindowedApp w;
  // The messages below still say 2 minutes: their text is fixed and isn't worked out from this
  // shortened limit.
  w.state->answer_limit = std::chrono::milliseconds(50);
  auto outcome = approve_change(&w.app, "notes_append", "Append to todo.md\n--password hunter2 x");
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.message(),
            "No answer from the Fennowick user within 2 minutes; the action was not taken. Ask the user whether they "
            "saw the approval dialog in the Fennowick window before trying again.");
  auto shown = w.window->events("mcp-approval").at(0);
  auto closed = w.window->events("mcp-approval-closed");
  ASSERT_EQ(closed.size(), 1u);
  // The closing event carries the bare id, not an object, so the window can tell which dialog to
  // take down.
  EXPECT_EQ(closed[0].payload, shown.payload["id"]);
  auto log = memory_log(*w.state);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["detail"], "No answer within 2 minutes");
  // The value after the password option is masked before the entry is stored; the words around it
  // stay.
  EXPECT_EQ(log[0]["full"], "Append to todo.md\n--password [hidden] x");
  // A late answer finds nothing and writes nothing.
  EXPECT_EQ(
      fw::test::invoke(w.app, "mcp_approval_respond", json{{"id", shown.payload["id"]}, {"allow", true}}.dump()).value,
      ordered_json::array());
  // The entry count is still 1, so the late answer did not turn a logged time-out into an
  // approval.
  EXPECT_EQ(memory_log(*w.state).size(), 1u);

  auto terminal = request_approval(w.app, "terminal_get", "x", {}, {}, {}, std::nullopt);
  EXPECT_EQ(terminal.message(), "No answer in Fennowick within 2 minutes; nothing was run.");
}

// The grant is given at clock 1000 for 900 seconds. It is then looked at with 900 seconds left,
// with 1 left and with none, all without real waiting. The second half does the same for a grant
// that lasts for the session.
TEST(McpApproval, GrantLetsLaterApprovalsPassUntilItRunsOutOrIsRevoked) {
  WindowedApp w;
  TestClock clock;
  clock.install(*w.state);
  w.window->set_script(answer_approvals({{"allow", true}, {"forSeconds", 900}, {"grant", "convert_file"}}));
  ASSERT_TRUE(approve_change(&w.app, "convert_file", "Write a.csv").ok());
  w.window->join();
  // From here nobody answers a dialog, and the limit is 20 ms. A call that passes can only have
  // passed by the grant, and one that asks fails quickly.
  w.window->set_script(nullptr);
  w.state->answer_limit = std::chrono::milliseconds(20);

  // In force: passes without a dialog; 15 minutes left, then 1 second short.
  ASSERT_TRUE(approve_change(&w.app, "convert_file", "Write b.csv").ok());
  // 900 - 899 leaves 1 second, which is still in force.
  clock.advance(899);
  ASSERT_TRUE(approve_change(&w.app, "convert_file", "Write c.csv").ok());
  // Just the first call opened a dialog; the two after it passed silently.
  EXPECT_EQ(w.window->events("mcp-approval").size(), 1u);
  // The grant covers only its key: another tool still asks.
  EXPECT_FALSE(approve_change(&w.app, "notes_append", "Append").ok());

  // Listed for the window with the seconds that are left, which depend on the test's clock.
  auto grants = fw::test::invoke(w.app, "mcp_grants").value;
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0], ordered_json::parse(R"({"key":"convert_file","label":"AI clients write files",)"
                                           R"("secondsLeft":1,"session":false,"subject":"convert_file",)"
                                           R"("short":"AI clients write files"})"));
  // At exactly 900 seconds the grant is over: a grant with 0 seconds left no longer counts, and
  // the list drops it.
  clock.advance(1);  // run out
  EXPECT_FALSE(approve_change(&w.app, "convert_file", "Write d.csv").ok());
  EXPECT_EQ(fw::test::invoke(w.app, "mcp_grants").value, ordered_json::array());

  auto log = memory_log(*w.state);
  // At least three, because the two refused approvals write entries as well.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0]["detail"], "Auto-approved for 15 minutes: AI clients write files");
  // Minutes are rounded up: 900 seconds read as 15 min, and the single second in the entry after
  // this one reads as 1 min instead of 0.
  EXPECT_EQ(log[1]["detail"], "Auto-approved: AI clients write files (15 min left)");
  EXPECT_EQ(log[1]["summary"], "Write b.csv");
  EXPECT_EQ(log[2]["detail"], "Auto-approved: AI clients write files (1 min left)");

  // A session grant under "tools:*", then ended by the user.
  w.state->answer_limit = std::chrono::seconds(60);
  // The limit was raised before this, as the window has to answer again. 2592000 seconds is the
  // value that stands for the whole session; the log and the list then name the session instead of
  // a time.
  w.window->set_script(answer_approvals({{"allow", true}, {"forSeconds", 2592000}, {"grant", "tools:*"}}));
  ASSERT_TRUE(approve_change(&w.app, "notes_append", "Append").ok());
  w.window->join();
  w.window->set_script(nullptr);
  // Another tool than the one whose dialog gave the grant: the wide key covers it as well.
  EXPECT_TRUE(approve_change(&w.app, "calendar_add_event", "Add").ok());
  EXPECT_EQ(memory_log(*w.state).back()["detail"],
            "Auto-approved: AI clients use any tool that asks first (not sends "
            "to a new host, nor what always asks) (this session)");
  // Neither host scopes nor approvals without offers are covered.
  w.state->answer_limit = std::chrono::milliseconds(20);
  // A scope that names a host has its own pair of keys, and `tools:*` is not one of them. An
  // approval without offers has no keys that a grant could match.
  EXPECT_FALSE(approve(&w.app, "api_send", "POST", "api_send:example.com").ok());
  EXPECT_FALSE(approve(&w.app, "api_delete_request", "Delete", std::nullopt).ok());
  EXPECT_EQ(fw::test::invoke(w.app, "mcp_grants").value[0]["session"], true);

  fw::test::invoke(w.app, "mcp_revoke_grant", R"({"key":"tools:*"})");
  // Ending a grant is logged under this name in place of a tool's, so counts of tool calls have to
  // leave such entries out.
  EXPECT_EQ(memory_log(*w.state).back()["tool"], "time limit");
  EXPECT_EQ(memory_log(*w.state).back()["detail"], "Ended early by you");
  const size_t entries = memory_log(*w.state).size();
  fw::test::invoke(w.app, "mcp_revoke_grant", R"({"key":"tools:*"})");  // unknown now: nothing logged
  EXPECT_EQ(memory_log(*w.state).size(), entries);
  // With the grant gone the call asks again and runs into the 20 ms limit.
  EXPECT_FALSE(approve_change(&w.app, "calendar_add_event", "Add").ok());
}

// Three callers wait at once. One answer with a grant has to release the caller it names and the
// one with the same key, and leave the third waiting.
TEST(McpApproval, AGrantSettlesTheOtherApprovalsItCovers) {
  WindowedApp w;
  auto first = std::async(std::launch::async, [&] { return approve_change(&w.app, "convert_file", "Write a"); });
  auto second = std::async(std::launch::async, [&] { return approve_change(&w.app, "convert_file", "Write b"); });
  auto third = std::async(std::launch::async, [&] { return approve_change(&w.app, "notes_append", "Append"); });
  // All three dialogs must have been sent before the list is read or an answer is given; otherwise
  // the second caller could come later and pass by the grant instead of being settled by it.
  w.window->wait_for("mcp-approval", 3);
  auto pending = fw::test::invoke(w.app, "mcp_pending_approvals").value;
  ASSERT_EQ(pending.size(), 3u);
  // The list is in the order of the ids, which begin with the time, so the older request comes
  // first.
  EXPECT_LT(pending[0]["id"].get<std::string>(), pending[1]["id"].get<std::string>());
  std::string answered, other;
  // The first `convert_file` id goes to `answered` and the second to `other`, in the order of the
  // list.
  for (const auto& p : pending)
    if (p["tool"] == "convert_file") (answered.empty() ? answered : other) = p["id"];

  auto ids =
      fw::test::invoke(w.app, "mcp_approval_respond",
                       json{{"id", answered}, {"allow", true}, {"forSeconds", 14400}, {"grant", "convert_file"}}.dump())
          .value;
  // The command returns the ids it settled, the answered one first, so the window can close both
  // dialogs.
  EXPECT_EQ(ids, ordered_json::array({answered, other}));
  EXPECT_TRUE(first.get().ok());
  EXPECT_TRUE(second.get().ok());
  EXPECT_EQ(fw::test::invoke(w.app, "mcp_pending_approvals").value.size(), 1u);
  auto log = memory_log(*w.state);
  ASSERT_EQ(log.size(), 2u);
  // Both entries carry the grant's text (14400 / 3600 = 4 hours), including the one that the user
  // did not answer directly.
  EXPECT_EQ(log[0]["detail"], "Auto-approved for 4 hours: AI clients write files");
  EXPECT_EQ(log[1]["detail"], "Auto-approved for 4 hours: AI clients write files");
  // Needed before `third.get()`, which would otherwise wait for the approval's full limit.
  stop_mcp_server(*w.state);  // withdraws the third as declined
  EXPECT_EQ(third.get().message(), kDeclined);
}

// Callers on several threads ask while the window grants, the grants run out
// and are listed, revoked and looked up at the same time: every call ends
// allowed, each with one activity entry, and none is left waiting. (Run
// under the tsan preset, this also checks the locks' order.)
TEST(McpApproval, ConcurrentApprovalsGrantsExpiryAndRevokes) {
  WindowedApp w;
  TestClock clock;
  clock.install(*w.state);
  // Grants the narrow offer of whichever tool asked, so three separate grants come and go during
  // the run.
  w.window->set_script([](FakeWindow& window, const Event& event) {
    if (event.name != "mcp-approval") return;
    window.respond("mcp_approval_respond", json{{"id", event.payload["id"]},
                                                {"allow", true},
                                                {"forSeconds", 60},
                                                {"grant", event.payload["offers"][0]["key"]}});
  });
  // Caller c starts at tool c % 3 and moves on by one each time, so at any moment different
  // callers tend to ask for the same and for different tools.
  const std::vector<std::string> tools = {"convert_file", "notes_append", "calendar_add_event"};
  constexpr int kCallers = 6;
  constexpr int kCallsEach = 30;
  std::atomic<int> callers_left{kCallers};
  std::vector<std::future<int>> callers;
  for (int c = 0; c < kCallers; ++c)
    callers.push_back(std::async(std::launch::async, [&, c] {
      int allowed = 0;
      for (int i = 0; i < kCallsEach; ++i)
        if (approve_change(&w.app, tools[(c + i) % tools.size()], "Change " + std::to_string(i)).ok()) ++allowed;
      // Counted down after the caller's last call; the churning thread ends when this reaches 0.
      --callers_left;
      return allowed;
    }));
  auto churn = std::async(std::launch::async, [&] {
    while (callers_left > 0) {
      // A grant of 60 seconds survives two steps (25, 50) and has run out at the third (75), so
      // calls meet grants in force as well as expired ones.
      clock.advance(25);
      fw::test::invoke(w.app, "mcp_grants");
      fw::test::invoke(w.app, "mcp_revoke_grant", R"({"key":"notes_append"})");
      fw::test::invoke(w.app, "mcp_pending_approvals");
    }
  });
  // The callers are waited for first, since the churning thread stops only after them.
  for (auto& caller : callers) EXPECT_EQ(caller.get(), kCallsEach);
  churn.get();
  w.window->join();

  EXPECT_EQ(fw::test::invoke(w.app, "mcp_pending_approvals").value, ordered_json::array());
  size_t approvals = 0;
  for (const auto& entry : memory_log(*w.state)) {
    // Written by the revokes, not by a call; how many there are depends on timing.
    if (entry["tool"] == "time limit") continue;
    ++approvals;
    EXPECT_EQ(entry["ok"], true) << entry.dump();
  }
  // 6 callers with 30 calls make 180 entries, whether a call passed by a dialog, by a grant or by
  // being settled along with another.
  EXPECT_EQ(approvals, static_cast<size_t>(kCallers * kCallsEach));
}

TEST(McpApproval, AnswersThatMakeNoGrant) {
  struct Case {
    json answer;
  };
  // In turn: a key that was not offered, a duration of zero, a null duration and none at all. The
  // call itself is still allowed, but nothing may outlast it.
  for (const json& answer : {json{{"allow", true}, {"forSeconds", 900}, {"grant", "nope"}},
                             json{{"allow", true}, {"forSeconds", 0}, {"grant", "convert_file"}},
                             json{{"allow", true}, {"forSeconds", nullptr}, {"grant", "convert_file"}},
                             json{{"allow", true}, {"grant", "convert_file"}}}) {
    // A new app for each answer, so the log and the grants hold nothing from the round before.
    WindowedApp w;
    w.window->set_script(answer_approvals(answer));
    EXPECT_TRUE(approve_change(&w.app, "convert_file", "Write").ok()) << answer;
    w.window->join();
    EXPECT_EQ(memory_log(*w.state).at(0)["detail"], "Allowed once") << answer;
    EXPECT_EQ(fw::test::invoke(w.app, "mcp_grants").value, ordered_json::array()) << answer;
  }
  // Arguments that do not read never reach the body.
  WindowedApp w;
  // The arguments are read before the command runs, so the id needs no waiting approval. A
  // negative number fails as a wrong value, a fraction further down as a wrong type.
  auto negative = fw::test::invoke(w.app, "mcp_approval_respond", R"({"id":"x","allow":true,"forSeconds":-1})");
  EXPECT_FALSE(negative.ok);
  EXPECT_EQ(negative.value,
            "invalid args `forSeconds` for command `mcp_approval_respond`: invalid value: integer `-1`, expected u64");
  auto fraction = fw::test::invoke(w.app, "mcp_approval_respond", R"({"id":"x","allow":true,"forSeconds":1.5})");
  EXPECT_EQ(fraction.value,
            "invalid args `forSeconds` for command `mcp_approval_respond`: invalid type: floating "
            "point `1.5`, expected u64");
}

TEST(McpGrants, OffersFindGrantAndDurations) {
  // A scope made of a tool and a host gives a narrow offer for that host and a wide one for the
  // tool with any host.
  auto host = tool_approval_offers("api_send", "api_send:api.example.com");
  EXPECT_EQ(host.offers[0].label, "AI clients send requests to api.example.com");
  EXPECT_EQ(host.offers[0].choice, "Auto-approve api.example.com");
  EXPECT_EQ(host.offers[1].key, "api_send:*");
  // Both keys are in one group, which means that a grant for either of them is enough.
  EXPECT_EQ(host.key_groups, (std::vector<std::vector<std::string>>{{"api_send:api.example.com", "api_send:*"}}));
  EXPECT_EQ(tool_approval_offers("api_send", "api_send:").offers[0].subject, "");
  // A scope without a colon names no host, so the label falls back to the tool passed as the first
  // argument, not to the name in the scope.
  EXPECT_EQ(tool_approval_offers("api_run", "api_send").offers[0].label, "AI clients use api_run");
  EXPECT_EQ(tool_approval_offers("api_run", "api_run").offers[0].choice, "Auto-approve api_run");

  McpState state;
  TestClock clock;
  clock.install(state);
  // Uses the key for the texts as well, so the label in a result tells which grant was found.
  auto grant = [&](std::string key, uint64_t seconds) {
    state.make_grant(offer_label(key, key, "label " + key, key, false), seconds);
  };
  grant("a", 600);
  grant("b", 3600);
  // Inside a group one grant is enough, and the longest counts: 3600 seconds for b against 600 for
  // a.
  EXPECT_EQ(state.find_grant({{"a", "b"}})->label, "label b");  // the one that lasts longest covers the group
  // Each group needs a grant of its own. Together they hold until the first one ends, so a with
  // 600 seconds is reported and not b with 3600.
  auto both = state.find_grant({{"a"}, {"b"}});
  EXPECT_EQ(both->label, "label a");  // across groups, the fewest seconds left
  EXPECT_EQ(both->seconds_left, 600u);
  // No grant for c leaves its group uncovered, and a alone doesn't make up for it.
  EXPECT_FALSE(state.find_grant({{"a"}, {"c"}}));
  // No groups means no grant. Were an empty list taken as covered, approvals without offers would
  // pass unasked.
  EXPECT_FALSE(state.find_grant({}));
  // The new time replaces the old one even when it is shorter: 1 second is left afterwards, not
  // 600.
  grant("a", 1);  // replaces the first
  clock.advance(0);
  EXPECT_EQ(state.find_grant({{"a"}})->seconds_left, 1u);

  struct Words {
    uint64_t seconds;
    std::string words;
  };
  // Whole hours are named in hours and other times in minutes, so 5400 seconds are 90 minutes.
  // `grant_duration` cuts 100000 seconds down to the 86400 of a day, while the session's value has
  // words of its own.
  for (const auto& [seconds, words] : std::vector<Words>{{14400, "4 hours"},
                                                         {3600, "1 hour"},
                                                         {900, "15 minutes"},
                                                         {5400, "90 minutes"},
                                                         {grant_duration(100000), "24 hours"},
                                                         {2592000, "this session (until Fennowick quits)"}})
    EXPECT_EQ(duration_in_words(seconds), words) << seconds;
}

// A desktop that records the windows it was asked to mark, and how many
// approvals the window had been sent by then.
class RecordingHost : public WindowHost {
 public:
  // Keeps a reference to the window, which therefore has to outlive the host.
  explicit RecordingHost(FakeWindow& window, bool has_main) : window_(window), has_main_(has_main) {}
  bool has_window(std::string_view label) override { return has_main_ && label == "main"; }
  bool maximize(std::string_view) override { return false; }
  void request_exit(int) override {}
  Status open_url(std::string_view) override { return {}; }
  // Stores how many approval events had gone out at this moment. A 1 for the first approval shows
  // that the dialog was sent before the desktop was asked; the other order would store 0.
  void request_attention(std::string_view label) override {
    std::lock_guard lock(mutex_);
    asked_.emplace_back(std::string(label), window_.events("mcp-approval").size());
  }
  // Returns a copy made under the lock, because requests may come from the thread of a waiting
  // call.
  std::vector<std::pair<std::string, size_t>> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  FakeWindow& window_;
  bool has_main_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, size_t>> asked_;
};

TEST(McpApproval, AShownApprovalAsksTheDesktopForAttention) {
  WindowedApp w;
  TestClock clock;
  clock.install(*w.state);
  RecordingHost host(*w.window, true);
  w.app.set_window_host(&host);
  // The answer also gives a grant, so that the second call below can pass without a dialog.
  w.window->set_script(answer_approvals({{"allow", true}, {"forSeconds", 300}, {"grant", "convert_file"}}));
  ASSERT_TRUE(approve_change(&w.app, "convert_file", "Write a.csv").ok());
  // Once the approval was sent to the window, for the window `main`.
  EXPECT_EQ(host.asked(), (std::vector<std::pair<std::string, size_t>>{{"main", 1}}));
  // One that a grant lets pass shows nothing and asks nothing.
  w.window->join();
  ASSERT_TRUE(approve_change(&w.app, "convert_file", "Write b.csv").ok());
  EXPECT_EQ(host.asked().size(), 1u);

  // Without a window `main` nobody is asked.
  WindowedApp headless;
  // Has no window `main`, although the app still has a window that answers; the approval works as
  // before and just the mark is left out.
  RecordingHost none(*headless.window, false);
  headless.app.set_window_host(&none);
  headless.window->set_script(answer_approvals({{"allow", false}}));
  EXPECT_FALSE(approve_change(&headless.app, "convert_file", "Write c.csv").ok());
  EXPECT_TRUE(none.asked().empty());
  // The app holds a plain pointer to the host, so it is cleared before the local host goes away.
  headless.app.set_window_host(nullptr);
  w.app.set_window_host(nullptr);
}

TEST(McpApproval, ShortSummaryAndCallerKind) {
  EXPECT_EQ(short_summary("first\r\nsecond", std::nullopt), "first");
  EXPECT_EQ(short_summary("", std::nullopt), "");
  EXPECT_EQ(short_summary("whole", std::nullopt), "whole");
  // When a command line is given it takes the place of the text, and the value after its token
  // option is masked.
  EXPECT_EQ(short_summary("ignored", "curl -u admin:x --token abc"), "curl -u admin:x --token [hidden]");
  std::string long_line;
  // Each é is 2 bytes in UTF-8, so the line has 300 characters but 450 bytes. The cut is at 200
  // characters: 150 é and 50 a, which are 350 bytes. A cut counted in bytes would give a shorter
  // text and could split a character.
  for (int i = 0; i < 150; ++i) long_line += "é";
  for (int i = 0; i < 150; ++i) long_line += "a";
  std::string cut = short_summary(long_line, std::nullopt);
  EXPECT_EQ(cut, long_line.substr(0, 150 * 2 + 50));
  // The underscore is part of the prefix: with it the bare prefix already counts, and without it
  // no name does.
  EXPECT_TRUE(is_terminal_tool("terminal_"));
  EXPECT_TRUE(is_terminal_tool("terminal_run"));
  EXPECT_FALSE(is_terminal_tool("terminal"));
  EXPECT_FALSE(is_terminal_tool("terminalXrun"));
}

TEST(McpPassword, AnsweredEmptyCancelledAndTimedOut) {
  WindowedApp w;
  // Makes a script that holds its own copy of the password, as the script is still used after this
  // function has returned.
  auto answer_with = [](json password) {
    return [password](FakeWindow& window, const Event& event) {
      if (event.name == "mcp-password")
        window.respond("mcp_password_respond", {{"id", event.payload["id"]}, {"password", password}});
    };
  };
  w.window->set_script(answer_with("s3cret value"));
  auto typed = ask_password(&w.app, "decode_keystore", "keystore", "Password for store.p12", std::nullopt);
  ASSERT_TRUE(typed.ok());
  EXPECT_EQ(*typed, "s3cret value");
  auto prompt = w.window->events("mcp-password").at(0).payload;
  // The id differs from run to run, so it is taken from the event and put into the expected text.
  // The rest must match exactly, including the null error of a first attempt.
  EXPECT_EQ(prompt, ordered_json::parse(R"({"id":")" + prompt["id"].get<std::string>() +
                                        R"(","tool":"decode_keystore","kind":"keystore",)"
                                        R"("summary":"Password for store.p12","error":null})"));
  EXPECT_TRUE(prompt["id"].get<std::string>().ends_with("-decode_keystore-pw"));
  w.window->join();

  w.window->set_script(answer_with(""));
  EXPECT_EQ(*ask_password(&w.app, "secret_ask", "secret", "Type", "Wrong password, try again (1 of 3)."), "");
  EXPECT_EQ(w.window->events("mcp-password").back().payload["error"], "Wrong password, try again (1 of 3).");
  w.window->join();

  // A null password means that the user closed the prompt.
  w.window->set_script(answer_with(nullptr));
  EXPECT_EQ(ask_password(&w.app, "secret_ask", "secret", "Type", std::nullopt).message(),
            "The Fennowick user cancelled the prompt.");
  w.window->join();
  // For `request_password` the wording of the messages follows the terminal, as it does for
  // approvals.
  EXPECT_EQ(request_password(w.app, "terminal_set", "secret", "Type", std::nullopt).message(),
            "Cancelled in Fennowick; nothing was saved.");
  w.window->join();

  w.window->set_script(nullptr);
  // With the script removed the prompts run into this limit; their messages name the fixed 2
  // minutes here as well.
  w.state->answer_limit = std::chrono::milliseconds(30);
  EXPECT_EQ(ask_password(&w.app, "secret_ask", "secret", "Type", std::nullopt).message(),
            "No answer from the Fennowick user within 2 minutes. Ask the user whether they saw the password prompt "
            "in the Fennowick window before trying again.");
  EXPECT_EQ(request_password(w.app, "terminal_set", "secret", "Type", std::nullopt).message(),
            "No answer in Fennowick within 2 minutes; nothing was saved.");
  // Prompts are never logged, and the typed values reach no event.
  EXPECT_TRUE(memory_log(*w.state).empty());
  // The answer travels back through a command. An event holding the typed value would hand it to
  // whatever listens to the window's events.
  for (const auto& event : w.window->events()) EXPECT_EQ(event.payload.dump().find("s3cret"), std::string::npos);
}

TEST(McpPassword, PromptsOfOneToolInOneMillisecondGetTheirOwnIds) {
  WindowedApp w;
  w.state->answer_limit = std::chrono::seconds(60);
  std::vector<std::future<Result<std::string>>> waiting;
  for (int i = 0; i < 5; ++i)
    waiting.push_back(std::async(std::launch::async,
                                 [&] { return ask_password(&w.app, "secret_ask", "secret", "Type", std::nullopt); }));
  // Waits until all five prompts are out, so the ids below belong to requests that are waiting at
  // the same time.
  w.window->wait_for("mcp-password", 5);
  std::set<std::string> ids;
  // The set merges equal ids, so a size of 5 proves them different even where the times in them
  // are the same.
  for (const auto& event : w.window->events("mcp-password")) ids.insert(event.payload["id"]);
  EXPECT_EQ(ids.size(), 5u);
  int n = 0;
  for (const auto& id : ids)
    w.window->respond("mcp_password_respond", {{"id", id}, {"password", "v" + std::to_string(n++)}});
  std::set<std::string> typed;
  for (auto& f : waiting) typed.insert(*f.get());
  // Which caller gets which value is left open. All five values coming back shows that each answer
  // reached one caller and none was delivered twice.
  EXPECT_EQ(typed, (std::set<std::string>{"v0", "v1", "v2", "v3", "v4"}));
}

// Goes through the ways a call into the window can end: a value, a failure with or without a text,
// silence until the limit, the stop of the server, and no application at all.
TEST(McpWindowCall, AnswersFailuresTimeOutAndStop) {
  WindowedApp w;
  // The arguments steer the answer: with `value` it is sent along, with just `ok` it is left out,
  // and with neither the window stays silent.
  w.window->set_script([](FakeWindow& window, const Event& event) {
    if (event.name != "mcp-call") return;
    const auto& args = event.payload["args"];
    if (args.contains("value"))
      window.respond("mcp_call_respond",
                     ordered_json{{"id", event.payload["id"]}, {"ok", args["ok"]}, {"value", args["value"]}});
    else if (args.contains("ok"))
      window.respond("mcp_call_respond", {{"id", event.payload["id"]}, {"ok", args["ok"]}});
  });
  auto call = [&](ordered_json args, std::chrono::nanoseconds limit = std::chrono::seconds(30)) {
    return call_in_window(&w.app, "secret_list", args, limit);
  };
  auto value = call({{"ok", true}, {"value", {{"b", 1}, {"a", 2}}}});
  ASSERT_TRUE(value.ok());
  // The keys come back in the order the window sent them, b before a, and are not sorted.
  EXPECT_EQ(value->dump(), R"({"b":1,"a":2})");
  auto call_event = w.window->events("mcp-call").at(0).payload;
  const std::string id = call_event["id"];
  EXPECT_EQ(call_event["op"], "secret_list");
  EXPECT_TRUE(id.find("-secret_list-") != std::string::npos);
  // The suffix after the last dash has 8 characters; together with the time and the operation it
  // keeps the ids apart.
  EXPECT_EQ(id.size() - id.rfind('-') - 1, 8u);

  EXPECT_EQ(call({{"ok", false}, {"value", "No such secret."}}).message(), "No such secret.");
  EXPECT_EQ(call({{"ok", false}, {"value", ""}}).message(), "");
  // A failure whose value is null or missing has no text to pass on, so a general one is used.
  EXPECT_EQ(call({{"ok", false}, {"value", nullptr}}).message(), "The app could not do that.");
  EXPECT_EQ(call({{"ok", false}}).message(), "The app could not do that.");
  // The message names whole seconds: 1030 ms are given as 1 s.
  EXPECT_EQ(call({{"silent", true}}, std::chrono::milliseconds(1030)).message(),
            "Fennowick did not answer within 1 s.");
  // A limit too large to represent waits without one (here: until the stop).
  auto forever = std::async(std::launch::async, [&] {
    // Adding this limit to the current time would overflow, so it has to be handled as no limit
    // and not as a moment already past.
    return call({{"silent", true}}, std::chrono::nanoseconds::max());
  });
  auto stopped = std::async(std::launch::async, [&] { return call({{"silent", true}}); });
  // Six calls came before: one with a value, four failures and one time-out. With the two silent
  // ones that makes 8, so both are waiting when the server is stopped.
  w.window->wait_for("mcp-call", 8);
  stop_mcp_server(*w.state);
  EXPECT_EQ(forever.get().message(), "The MCP server was stopped.");
  EXPECT_EQ(stopped.get().message(), "The MCP server was stopped.");
  // Without an application there is no window.
  EXPECT_EQ(call_in_window(nullptr, "api_send", ordered_json::object(), std::chrono::seconds(1)).message(),
            "The API Client needs the Fennowick window.");
  // Each kind of exchange names what it lacks in its own words when there is no application.
  EXPECT_EQ(approve(nullptr, "x", "y", std::nullopt).message(), "Approval needs the Fennowick window.");
  EXPECT_EQ(ask_password(nullptr, "x", "secret", "q", std::nullopt).message(),
            "A password prompt needs the Fennowick window.");
  // Unknown ids are answered null and change nothing.
  EXPECT_TRUE(fw::test::invoke(w.app, "mcp_call_respond", R"({"id":"nope","ok":true,"value":1})").value.is_null());
  // A window may answer after its exchange has ended, so an unknown id is no error.
  EXPECT_TRUE(fw::test::invoke(w.app, "mcp_password_respond", R"({"id":"nope"})").value.is_null());
}

// A window that keeps nothing of what it is sent: it answers each
// `mcp-call` at once with a value of its own.
class ForgetfulWindow : public EventSink {
 public:
  explicit ForgetfulWindow(App& app) : app_(app) {}
  // Answers from inside the event, on the thread of the call and before that thread begins to
  // wait. This works because the call is registered before its event goes out.
  void emit(std::string_view name, const ordered_json& payload) override {
    if (name != "mcp-call") return;
    const std::string id = payload["id"];
    // Only the id is taken from the event; the payload isn't stored, so a copy found in memory
    // later can't come from this window.
    fw::test::invoke(app_, "mcp_call_respond", ordered_json{{"id", id}, {"ok", true}, {"value", "saved"}}.dump());
  }

 private:
  App& app_;
};

// A window call whose arguments carry a secret value (the value a terminal
// `set` saves goes to the window in `secret_ask`) leaves no copy of them.
TEST(SecretMemory, AWindowCallLeavesNoCopyOfItsArguments) {
  fw::test::MaskedSecret secret;
  App app;
  app.state().manage(std::make_shared<McpState>());
  app.add_event_sink(std::make_shared<ForgetfulWindow>(app));
  ordered_json args = ordered_json::object();
  // Ordered JSON keeps an object's members in a vector. Room for both is made first, since growing
  // it later would move the strings and could leave old contents in freed memory.
  args.get_ref<ordered_json::object_t&>().reserve(2);
  args["path"] = "/db";
  args["value"] = secret.reveal();
  auto answer = call_in_window(&app, "secret_ask", args, std::chrono::seconds(30));
  ASSERT_TRUE(answer.ok()) << answer.message();
  EXPECT_EQ(*answer, "saved");
  // The test's own copy has to be wiped before the search, which would otherwise find it and say
  // nothing about the call.
  fw::json::wipe_strings(args);
  // Searches the memory of the process for the value, so copies made on the way, such as a
  // serialized event, would show up as well.
  EXPECT_FALSE(secret.in_process_memory());
}

template <class T>
Status status_of(Result<T> result) {
  // Drops the value and keeps the error, so exchanges with different results fit the one function
  // type used in the cases below.
  if (result) return {};
  return result.take_error();
}

// An exchange of a call whose request is abandoned while it waits leaves
// its map at once and answers Cancelled; the window's later answer finds
// nothing, only the approval dialog is withdrawn by event, and nothing is
// logged. A call abandoned before it asks registers and emits nothing.
TEST(McpAbandonedCall, EveryExchangeEndsAndLaterAnswersFindNothing) {
  WindowedApp w;
  struct Case {
    const char* event;
    const char* answer_command;
    ordered_json late_answer;  // without the id
    // Runs the exchange on whichever thread calls it, so the same case serves for the waiting call
    // and for the one abandoned before it asks.
    std::function<Status()> exchange;
  };
  const std::vector<Case> cases = {
      {"mcp-approval",
       "mcp_approval_respond",
       {{"allow", true}},
       [&] { return approve_change(&w.app, "notes_append", "Add?"); }},
      {"mcp-password",
       "mcp_password_respond",
       {{"password", "typed"}},
       [&] { return status_of(ask_password(&w.app, "secret_ask", "secret", "Type", std::nullopt)); }},
      {"mcp-call",
       "mcp_call_respond",
       {{"ok", true}, {"value", 1}},
       [&] {
         return status_of(call_in_window(&w.app, "secret_list", ordered_json::object(), std::chrono::seconds(60)));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    auto token = std::make_shared<CancellationToken>();
    auto waiting = std::async(std::launch::async, [&] {
      // The scope is opened on the thread that makes the call, because that is where the exchange
      // looks for its token.
      CallCancellationScope scope(token.get());
      return c.exchange();
    });
    // Cancelling only after the event is out makes sure that the exchange is already registered;
    // an earlier cancel would test the other case, further down.
    const Event shown = w.window->wait_for(c.event, 1);
    token->cancel();
    Status outcome = waiting.get();
    EXPECT_TRUE(outcome.failed_with(ErrorKind::Cancelled)) << outcome.message();
    // Its entry is no longer waiting in any of the three maps.
    const std::string id = shown.payload["id"];
    // Each withdrawal returns true if it removed an entry, so a single true would mean that the
    // abandoned call was still listed.
    EXPECT_FALSE(w.state->withdraw_approval(id) || w.state->withdraw_prompt(id) || w.state->withdraw_window_call(id));
    ordered_json late = c.late_answer;
    late["id"] = shown.payload["id"];
    auto answered = w.window->respond(c.answer_command, late);
    // An approval answers with the list of settled ids, here empty; the other two commands answer
    // null.
    EXPECT_TRUE(answered.value.is_null() || answered.value == ordered_json::array()) << answered.value;

    auto before = w.window->events().size();
    // The token is already cancelled, so this exchange must end before it sends anything: the
    // number of events stays the same.
    CallCancellationScope scope(token.get());
    EXPECT_TRUE(c.exchange().failed_with(ErrorKind::Cancelled));
    EXPECT_EQ(w.window->events().size(), before);
  }
  auto closed = w.window->events("mcp-approval-closed");
  // One closing event for the three cancelled exchanges, and it belongs to the approval.
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].payload, w.window->events("mcp-approval").at(0).payload["id"]);
  EXPECT_TRUE(memory_log(*w.state).empty());
}

// Follows a window tool that may need two calls. If the first answer holds a text under `approve`,
// the user is asked, and the same call is sent again marked as approved.
TEST(McpWindowTools, WhatTheWindowsAnswerMeans) {
  WindowedApp w;
  // The window answers by the case named in the arguments; approvals are
  // allowed once.
  w.window->set_script([](FakeWindow& window, const Event& event) {
    if (event.name == "mcp-approval") {
      window.respond("mcp_approval_respond", ordered_json{{"id", event.payload["id"]}, {"allow", true}});
      return;
    }
    if (event.name != "mcp-call") return;
    const auto& args = event.payload["args"];
    const std::string which = args["case"];
    ordered_json value;
    // The second call is known by its `approved` mark. It sends its arguments back under `a`, so
    // the test can see what was added to them.
    if (args.contains("approved")) {
      value = {{"b", 1}, {"a", args}, {"log_request", 5}, {"secrets_used", {"/x", 1, "/y"}}};
    } else if (which == "plain") {
      value = {{"approve", true}, {"log_request", "GET https://u:pw@h/x"}};
    } else if (which == "no-offers") {
      // `grant` decides on the offers: false gives none, a text is used as the scope, and true
      // takes the tool's own name.
      value = {{"approve", "Run all\nIn: folder"}, {"grant", false}};
    } else if (which == "host") {
      value = {{"approve", "Send --token abc"}, {"grant", "api_send:example.com"}};
    } else {
      value = {{"approve", ""}, {"grant", true}};
    }
    window.respond("mcp_call_respond", ordered_json{{"id", event.payload["id"]}, {"ok", true}, {"value", value}});
  });
  McpServer server;
  server.app = &w.app;
  auto run = [&](const std::string& which, ToolCallContext& context) {
    // The body runs inside the logging wrapper, as the context of a call exists only while it
    // runs. It is copied out from within, for the checks after the call.
    return logged_tool_call(server, "api_run", which, [&] {
      auto outcome = window_tool_body(server, "api_run", ordered_json{{"case", which}}, std::chrono::seconds(30));
      if (auto* current = current_tool_call()) context = *current;
      return outcome;
    });
  };

  ToolCallContext context;
  auto plain = run("plain", context);
  ASSERT_TRUE(plain.ok());  // `approve` that is not text asks nothing
  // `log_request` is taken out of the answer and goes to the activity entry, where the user and
  // password in the address are masked.
  EXPECT_EQ(*plain, "{\n  \"approve\": true\n}");
  EXPECT_EQ(context.full, "GET https://[hidden]@h/x");
  EXPECT_TRUE(w.window->events("mcp-approval").empty());

  auto no_offers = run("no-offers", context);
  ASSERT_TRUE(no_offers.ok());
  // The second call carries the same arguments with `approved`; log_request
  // that is not text is dropped; secrets_used keeps its texts.
  EXPECT_EQ(*no_offers,
            "{\n  \"a\": {\n    \"approved\": true,\n    \"case\": \"no-offers\"\n  },\n  \"b\": 1,\n"
            "  \"secrets_used\": [\n    \"/x\",\n    1,\n    \"/y\"\n  ]\n}");
  // The 5 sent as `log_request` is no text, so the approval's text stays as the full entry.
  EXPECT_EQ(context.full, "Run all\nIn: folder");
  // The number between the two paths is left out of the logged secrets, although the answer to the
  // agent still has it.
  EXPECT_EQ(context.secrets, (std::vector<std::string>{"/x", "/y"}));
  EXPECT_TRUE(w.window->events("mcp-approval").back().payload["offers"].empty());

  ASSERT_TRUE(run("host", context).ok());
  EXPECT_EQ(context.full, "Send --token [hidden]");
  // The scope text from the window becomes the key of the narrow offer, just as if the tool had
  // asked with it directly.
  EXPECT_EQ(w.window->events("mcp-approval").back().payload["offers"][0]["key"], "api_send:example.com");
  ASSERT_TRUE(run("default", context).ok());
  // With `grant` true the key is the name of the tool that was called.
  EXPECT_EQ(w.window->events("mcp-approval").back().payload["offers"][0]["key"], "api_run");
  EXPECT_EQ(w.window->events("mcp-approval").back().payload["summary"], "");
}

}  // namespace
}  // namespace fw::mcp
