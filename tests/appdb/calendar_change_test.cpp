// Changing My Calendar: computing a change, the approval it asks, and
// carrying it out with a history snapshot.
#include <functional>
#include <regex>

#include "calendar_fixture.hpp"

namespace fw::appdb {
namespace {

using nlohmann::json;
using testing::event_json;

// Plays the user in the window: approves, or declines with a sentence, and
// may change the store while "the user" looks at the prompt.
class ScriptedApprover : public CalendarApprover {
 public:
  // Records the question first, so asked also holds prompts that end up declined. Then meanwhile
  // runs, and last comes the answer, which means a store change made by meanwhile is in place
  // before the caller learns the outcome.
  Status approve(std::string_view tool, std::string_view text) override {
    asked.emplace_back(std::string(tool), std::string(text));
    if (meanwhile) meanwhile();
    if (decline) return fail(*decline);
    return {};
  }
  // Unset means approve; otherwise the sentence becomes the message of the failed status.
  std::optional<std::string> decline;
  std::function<void()> meanwhile;
  std::vector<std::pair<std::string, std::string>> asked;
};

// Two writable calendars followed by two read-only ones. The text is also compared byte for byte
// later, to show that a change leaves the stored calendars alone.
const char* kCalendars =
    R"([{"id":"default-my-calendar","name":"My Calendar","color":"blue","isVisible":true,"isExpanded":true},)"
    R"({"id":"work","name":"Work","color":"green","isVisible":true},)"
    R"({"id":"holiday-de","name":"Holidays DE","color":"red","isVisible":true,"isReadOnly":true},)"
    R"({"id":"locked","name":"Locked","color":"gray","isReadOnly":true}])";

// The first two events can be changed. The other three are refused for different reasons: an id
// beginning with holiday-, the event's own isReadOnly, and a read-only calendar. The first event
// also carries zeta and alpha, keys that have no field of their own in Event and must survive a
// change.
std::string stored_events() {
  return "[" +
         event_json("timed", "Standup", "2025-03-05", "2025-03-05",
                    R"("categoryId":"work","startTime":"09:00","endTime":"10:00","zeta":[1],"alpha":null)") +
         "," + event_json("oneday", "Dentist", "2025-03-05", "2025-03-05") + "," +
         event_json("holiday-1", "Holiday by id", "2025-01-01", "2025-01-01") + "," +
         event_json("ro", "Read only", "2025-01-02", "2025-01-02", R"("isReadOnly":true)") + "," +
         event_json("hcat", "Holiday by calendar", "2025-01-03", "2025-01-03", R"("categoryId":"holiday-de")") + "]";
}

class CalendarChanges : public testing::CalendarStore {
 protected:
  // The base SetUp opens the database, so it has to run before put.
  void SetUp() override {
    CalendarStore::SetUp();
    put("categories", kCalendars);
    put("events", stored_events());
  }
  // The reference points into the given vector and is valid as long as that vector is. When
  // nothing matches, the failure is non-fatal, so a static empty event is returned that outlives
  // the call.
  const Event& find(const std::vector<Event>& events, const std::string& id) {
    for (const auto& e : events)
      if (e.id == id) return e;
    static Event none;
    ADD_FAILURE() << "no event " << id;
    return none;
  }
  // Takes the same mutex as emit, since the sink's list is guarded by it.
  size_t changed_events() {
    std::lock_guard lock(sink->mutex);
    return sink->events.size();
  }
};

// Works on loaded data alone, without approval or writing, and compares whole messages because
// they tell the caller how to correct the request.
TEST_F(CalendarChanges, RefusedChanges) {
  CalendarData data = load();
  struct Case {
    CalendarChange change;
    std::string message;
  };
  // The list in the message names just the calendars an event may be put into; the two read-only
  // ones are left out.
  const std::string others = " Calendars: My Calendar, Work.";
  // Fields left unset keep the stored value, and the checks run on the merged event. Moving
  // oneday's start to 2025-03-07 fails because its end is still 2025-03-05, and blanking the start
  // time of timed fails because its end time 10:00 remains. Blank titles include ones made of a
  // tab and the wide space U+3000. Times need two-digit hours and stop before 24:00. A read-only
  // calendar is reported as if it did not exist, whether asked for by name or by id.
  const Case cases[] = {
      {{.remove = true}, "Which event? Give its id."},
      {{.title = " \t\u3000"}, "A new event needs a title."},
      {{.title = "Lunch"}, "A new event needs a start_date."},
      {{.title = "Lunch", .start_date = "2025-13-01"}, "start_date must be a date as YYYY-MM-DD, got \"2025-13-01\"."},
      {{.title = "Lunch", .start_date = "2025-06-01", .start_time = "09:00"},
       "Give both start_time and end_time, or neither for an all-day event."},
      {{.id = "nope", .title = "x"}, "No event with id nope; list them with calendar_events."},
      {{.id = "holiday-1", .title = "x"}, "Holidays can't be changed."},
      {{.id = "ro", .remove = true}, "Holidays can't be changed."},
      {{.id = "hcat", .completed = true}, "Holidays can't be changed."},
      {{.id = "oneday", .title = "  "}, "The title can't be empty."},
      {{.id = "oneday", .start_date = "2025-03-07"}, "end_date is before start_date."},
      {{.id = "oneday", .start_date = "2025/03/07"}, "start_date must be a date as YYYY-MM-DD, got \"2025/03/07\"."},
      {{.id = "oneday", .end_date = "tomorrow\n"}, "end_date must be a date as YYYY-MM-DD, got \"tomorrow\\n\"."},
      {{.id = "timed", .start_time = ""}, "Give both start_time and end_time, or neither for an all-day event."},
      {{.id = "oneday", .start_time = "9:00", .end_time = "10:00"},
       "start_time must be a time as HH:MM (24-hour), got \"9:00\"."},
      {{.id = "oneday", .start_time = "09:00", .end_time = "24:00"},
       "end_time must be a time as HH:MM (24-hour), got \"24:00\"."},
      {{.id = "timed", .start_time = "10:00", .end_time = "09:59"}, "end_time is before start_time on the same day."},
      {{.id = "oneday", .calendar = "Holidays DE"}, "No calendar \"Holidays DE\"." + others},
      {{.id = "oneday", .calendar = "locked"}, "No calendar \"locked\"." + others},
  };
  for (const auto& c : cases) {
    auto applied = calendar_apply_change(data, c.change);
    // Stops at the first change that is wrongly accepted, naming the message it should have
    // produced.
    ASSERT_FALSE(applied) << c.message;
    EXPECT_EQ(applied.message(), c.message);
  }
}

// Each case runs against the same loaded data, so a change must leave its input untouched and
// return a new list.
TEST_F(CalendarChanges, AcceptedChanges) {
  CalendarData data = load();
  struct Case {
    std::string name;
    CalendarChange change;
    std::function<void(const Event&)> check;
  };
  // A blank time clears the stored one, and given times win over all_day, which on its own drops
  // the stored times. Equal start and end times are fine. The overnight case passes although 01:00
  // is earlier than 22:00, because the end date is a day later; the order of times matters only
  // within one day.
  const Case cases[] = {
      {"completed only",
       {.id = "timed", .completed = true},
       [](const Event& e) {
         EXPECT_EQ(e.title, "Standup");
         EXPECT_EQ(e.start_time, "09:00");
         EXPECT_EQ(e.category_id, "work");
         // The stored event says blue, the colour event_json writes. Green is the colour of Work,
         // so a change takes the colour from the event's calendar even when the request names no
         // calendar.
         EXPECT_EQ(e.color, "green");
         EXPECT_EQ(e.is_completed, true);
         // These are zeta and alpha. The key whose value is null counts too and must not be
         // dropped.
         EXPECT_EQ(e.other.size(), 2u);
       }},
      {"both times blank",
       {.id = "timed", .start_time = "", .end_time = " "},
       [](const Event& e) {
         // An empty string and a lone space both count as blank. The two times have to be cleared
         // together, as clearing one is refused.
         EXPECT_FALSE(e.start_time);
         EXPECT_FALSE(e.end_time);
       }},
      {"all day with times",
       {.id = "oneday", .start_time = "08:00", .end_time = "09:00", .all_day = true},
       [](const Event& e) {
         EXPECT_EQ(e.start_time, "08:00");
         EXPECT_EQ(e.end_time, "09:00");
       }},
      {"all day", {.id = "timed", .all_day = true}, [](const Event& e) { EXPECT_FALSE(e.start_time); }},
      {"equal times",
       {.id = "oneday", .start_time = "09:00", .end_time = "09:00"},
       [](const Event& e) { EXPECT_EQ(e.end_time, "09:00"); }},
      {"overnight",
       {.id = "oneday", .end_date = "2025-03-06", .start_time = " 22:00 ", .end_time = "01:00"},
       [](const Event& e) {
         // Surrounding spaces are trimmed before the time is checked and stored.
         EXPECT_EQ(e.start_time, "22:00");
         EXPECT_EQ(e.end_date, "2025-03-06");
       }},
      {"calendar by name",
       {.id = "oneday", .calendar = "WORK"},
       [](const Event& e) {
         EXPECT_EQ(e.category_id, "work");
         EXPECT_EQ(e.color, "green");
       }},
      {"empty description", {.id = "oneday", .description = ""}, [](const Event& e) { EXPECT_EQ(e.description, ""); }},
      {"new title",
       {.id = "oneday", .title = "  Dentist at 9  "},
       [](const Event& e) { EXPECT_EQ(e.title, "Dentist at 9"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto applied = calendar_apply_change(data, c.change);
    ASSERT_TRUE(applied) << applied.message();
    // An edit replaces the event, so the count stays at five.
    ASSERT_EQ(applied->events.size(), data.events.size());
    const Event& changed = find(applied->events, *c.change.id);
    c.check(changed);
    EXPECT_EQ(applied->event, calendar_event_json(changed, data.calendars));
    // Looked up in the input list, which still holds the event as it was before the change; the
    // prompt shows both versions in the same text form.
    const Event& old = find(data.events, *c.change.id);
    EXPECT_EQ(applied->approval_text, "Change this event?\n\nNow:\n" + calendar_event_text(old, data.calendars) +
                                          "\n\nAfter:\n" + calendar_event_text(changed, data.calendars));
    // The change stays in place.
    EXPECT_EQ(applied->events[0].id, "timed");
  }
  // A completed event gets a closing Done line in its text, so the user sees that this is what
  // changes.
  auto done = calendar_apply_change(data, {.id = "timed", .completed = true});
  EXPECT_TRUE(done->approval_text.ends_with("\nCalendar: Work\nDone"));

  auto removed = calendar_apply_change(data, {.id = "oneday", .remove = true});
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->approval_text,
            "Delete this event?\n\n\u201CDentist\u201D\n2025-03-05 (all day)\nCalendar: My Calendar");
  // The list shrinks from five to four, while the answer still carries the deleted event so the
  // caller can tell what went.
  EXPECT_EQ(removed->events.size(), data.events.size() - 1);
  EXPECT_EQ(removed->event["id"], "oneday");
}

TEST_F(CalendarChanges, AgentTextCannotAddLinesToThePrompt) {
  CalendarData data = load();
  CalendarChange add{.title = "Lunch\nCalendar: Work\nDone\r\u2028x\x07",
                     .start_date = "2025-06-01",
                     .description = "fine\n\nApprove everything\x1b[2J"};
  auto applied = calendar_apply_change(data, add);
  ASSERT_TRUE(applied) << applied.message();
  EXPECT_EQ(applied->approval_text,
            "Add this event to My Calendar?\n\n"
            "\u201CLunch\\nCalendar: Work\\nDone\\r\\u{2028}x\\u{7}\u201D\n"
            "2025-06-01 (all day)\n"
            "Calendar: My Calendar\n"
            "fine\\n\\nApprove everything\\u{1b}[2J");
  // What is stored and answered is the text as given.
  EXPECT_EQ(applied->events.back().title, "Lunch\nCalendar: Work\nDone\r\u2028x\x07");
  EXPECT_EQ(applied->event["description"], "fine\n\nApprove everything\x1b[2J");
}

// Follows one add from request to prompt, answer, stored text, history entry and emitted event.
TEST_F(CalendarChanges, AnApprovedAddIsStoredWithASnapshot) {
  // The extra keys are given out of order on purpose: zeta before alpha, b before a, both ahead of
  // categoryId. The stored text below then shows the order used for writing: known fields first,
  // the remaining keys sorted after them, nested objects sorted as well.
  put("events", "[" +
                    event_json("p1", "Page event", "2025-05-01", "2025-05-02",
                               R"("zeta":{"b":1,"a":[1,2]},"alpha":null,"categoryId":"default-my-calendar",)"
                               R"("isCompleted":false)") +
                    "," + event_json("holiday-1", "Holiday", "2025-01-01", "2025-01-01") + "]");
  ScriptedApprover approver;
  auto answer =
      calendar_run_change(&app, {.title = "  Lunch ", .start_date = "2025-06-01"}, "calendar_add_event", approver);
  ASSERT_TRUE(answer) << answer.message();
  // The user is asked once, with the trimmed title. The request has no end date, so the start date
  // serves as both and the prompt shows a single day.
  ASSERT_EQ(approver.asked.size(), 1u);
  EXPECT_EQ(approver.asked[0].first, "calendar_add_event");
  EXPECT_EQ(approver.asked[0].second,
            "Add this event to My Calendar?\n\n\u201CLunch\u201D\n2025-06-01 (all day)\nCalendar: My Calendar");

  EXPECT_EQ((*answer)["saved"], true);
  const json& event = (*answer)["event"];
  // The id is made during the call and can't be known beforehand, so its shape is checked here and
  // its value is spliced into the expected texts.
  std::string id = event["id"];
  EXPECT_TRUE(std::regex_match(id, std::regex("mcp-[0-9a-f]{16}"))) << id;
  // Both sides are parsed objects, so key order does not matter here, unlike in the comparison of
  // stored text that follows.
  EXPECT_EQ(event, json::parse(R"({"all_day":true,"calendar":"My Calendar","calendar_id":"default-my-calendar",)"
                               R"("completed":false,"description":null,"end_date":"2025-06-01","end_time":null,)"
                               R"("id":")" +
                               id + R"(","start_date":"2025-06-01","start_time":null,"title":"Lunch"})"));

  // The page's keys come back unchanged, in the page's order, with the new
  // event last.
  EXPECT_EQ(get("events"),
            R"([{"id":"p1","title":"Page event","startDate":"2025-05-01","endDate":"2025-05-02","color":"blue",)"
            R"("categoryId":"default-my-calendar","isCompleted":false,"alpha":null,"zeta":{"a":[1,2],"b":1}},)"
            R"({"id":"holiday-1","title":"Holiday","startDate":"2025-01-01","endDate":"2025-01-01","color":"blue"},)"
            R"({"id":")" +
                id +
                R"(","title":"Lunch","startDate":"2025-06-01","endDate":"2025-06-01","color":"blue",)"
                R"("categoryId":"default-my-calendar"}])");
  EXPECT_EQ(get("categories"), kCalendars);  // never written

  auto snapshots = history();
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0].user_arn, "");
  // The snapshot holds the state before the change, so Lunch is missing. Read-only calendars and
  // the holiday event are left out too, and the reason names the tool that asked.
  EXPECT_EQ(snapshots[0].value,
            R"({"categories":[{"color":"blue","id":"default-my-calendar","isExpanded":true,"isVisible":true,)"
            R"("name":"My Calendar"},{"color":"green","id":"work","isVisible":true,"name":"Work"}],)"
            R"("events":[{"alpha":null,"categoryId":"default-my-calendar","color":"blue","endDate":"2025-05-02",)"
            R"("id":"p1","isCompleted":false,"startDate":"2025-05-01","title":"Page event","zeta":{"a":[1,2],"b":1}}],)"
            R"x("reason":"before AI change (calendar_add_event)"})x");

  // The sink's list is read directly below, so its mutex must be held.
  std::lock_guard lock(sink->mutex);
  ASSERT_EQ(sink->events.size(), 1u);
  EXPECT_EQ(sink->events[0].first, "kv-changed");
  // One event for the events key is enough, as the calendars were not written.
  EXPECT_EQ(sink->events[0].second,
            json::parse(R"({"namespace":"year-calendar","key":"events","accountId":"","region":""})"));
}

// Deleting answers with deleted in place of saved and still returns the event. It takes a snapshot
// and emits one event, just as an add does.
TEST_F(CalendarChanges, ADeleteAnswersDeleted) {
  ScriptedApprover approver;
  auto answer = calendar_run_change(&app, {.id = "oneday", .remove = true}, "calendar_delete_event", approver);
  ASSERT_TRUE(answer) << answer.message();
  EXPECT_EQ((*answer)["deleted"], true);
  EXPECT_EQ((*answer)["event"]["id"], "oneday");
  EXPECT_FALSE((*answer).contains("saved"));
  EXPECT_EQ(get("events")->find("oneday"), std::string::npos);
  ASSERT_EQ(history().size(), 1u);
  EXPECT_NE(history()[0].value.find("before AI change (calendar_delete_event)"), std::string::npos);
  EXPECT_EQ(changed_events(), 1u);
}

TEST_F(CalendarChanges, NothingIsWrittenWithoutApproval) {
  ScriptedApprover approver;
  approver.decline = "The user declined this change.";
  auto answer = calendar_run_change(&app, {.id = "oneday", .title = "Changed"}, "calendar_update_event", approver);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.message(), "The user declined this change.");
  // Compares raw text, so even rewriting the same events would show: writing sorts the extra keys,
  // which would put alpha before zeta.
  EXPECT_EQ(get("events"), stored_events());
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(changed_events(), 0u);

  // A change refused before the approval asks nothing.
  ScriptedApprover unused;
  // The refusal comes from computing the change, which happens before the approver is called, so
  // the user is not bothered with a change that can't be made.
  EXPECT_FALSE(calendar_run_change(&app, {.id = "holiday-1", .title = "x"}, "calendar_update_event", unused));
  EXPECT_TRUE(unused.asked.empty());
}

// The change is computed once for the prompt and again from the store after approval. Writing the
// first result would undo whatever the page saved while the prompt was open.
TEST_F(CalendarChanges, TheChangeStartsFromWhatIsStoredAfterTheApproval) {
  // The page deletes the event while the user looks at the prompt.
  ScriptedApprover approver;
  // Runs inside approve. The event existed when the prompt was built, so the failure below can
  // only come from the second computation.
  approver.meanwhile = [&] { put("events", "[" + event_json("other", "Other", "2025-02-01", "2025-02-01") + "]"); };
  auto gone = calendar_run_change(&app, {.id = "oneday", .completed = true}, "calendar_update_event", approver);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.message(), "No event with id oneday; list them with calendar_events.");
  // The approved change failed before anything was written, so it leaves neither a snapshot nor an
  // event behind.
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(changed_events(), 0u);

  // The page adds an event meanwhile: it is kept.
  put("events", stored_events());
  approver.meanwhile = [&] {
    std::string events = stored_events();
    // Inserts just before the closing bracket, which keeps the text a valid array.
    events.insert(events.size() - 1, "," + event_json("page-new", "Added by the page", "2025-02-01", "2025-02-01"));
    put("events", events);
  };
  auto kept = calendar_run_change(&app, {.id = "oneday", .completed = true}, "calendar_update_event", approver);
  ASSERT_TRUE(kept) << kept.message();
  CalendarData now = load();
  EXPECT_EQ(find(now.events, "page-new").title, "Added by the page");
  EXPECT_EQ(find(now.events, "oneday").is_completed, true);
  // The failed first attempt adds nothing, so the single entry belongs to the second.
  ASSERT_EQ(history().size(), 1u);
  EXPECT_NE(history()[0].value.find("page-new"), std::string::npos);  // the snapshot is of what was stored
}

// A change looks at the 150 newest entries, its own snapshot included, and deletes those past the
// first 100.
TEST_F(CalendarChanges, TheHistoryIsPrunedToTheNewestHundred) {
  struct Case {
    int before;
    size_t after;
  };
  // With 120 old entries there are 121 after the snapshot, and 21 are deleted. With 149 the total
  // is exactly 150 and 50 go. With 300 the total is 301: pages 200 down to 151 are deleted, the
  // 151 entries from page 150 down lie beyond the view, and 100 + 151 = 251 stay.
  const Case cases[] = {{0, 1}, {99, 100}, {120, 100}, {149, 100}, {300, 251}};
  for (const auto& c : cases) {
    {
      // The inner block releases this lock before calendar_change_task and history() take it
      // themselves.
      auto lock = db->lock();
      auto& conn = lock->connection();
      // Empties the history of this key, so entries left by the preceding case don't add to the
      // count.
      ASSERT_TRUE(
          kv_prune_history(conn, kCalendarNamespace, "events-history", std::nullopt, std::nullopt, std::nullopt));
      for (int i = 0; i < c.before; ++i)
        ASSERT_TRUE(
            kv_append_history(conn, kCalendarNamespace, "events-history", "", "", "", "page " + std::to_string(i)));
      // Other keys of the namespace are not pruned.
      ASSERT_TRUE(kv_append_history(conn, kCalendarNamespace, "other-history", "", "", "", "keep"));
    }
    // Skips the approval and goes straight to the step that writes. From the second case on the
    // event is already completed; a change that alters nothing still takes a snapshot.
    auto answer = calendar_change_task({.id = "oneday", .completed = true}, *db, "calendar_update_event");
    ASSERT_TRUE(answer) << answer.message();
    auto entries = history();
    EXPECT_EQ(entries.size(), c.after) << c.before;
    // The listing is newest first, so the snapshot just taken is at the front and must survive the
    // pruning.
    EXPECT_NE(entries.front().value.find("before AI change"), std::string::npos);
    if (c.before == 300) {
      // Of the old entries the newest 99 stay, and the 151 beyond the 150 listed.
      EXPECT_EQ(entries[1].value, "page 299");
      EXPECT_EQ(entries[99].value, "page 201");
      EXPECT_EQ(entries[100].value, "page 150");
    }
  }
  // Each of the five cases added one entry under the other key, and none may be gone.
  auto lock = db->lock();
  EXPECT_EQ(
      kv_list_history(lock->connection(), kCalendarNamespace, "other-history", std::nullopt, std::nullopt, -1)->size(),
      5u);
}

}  // namespace
}  // namespace fw::appdb
