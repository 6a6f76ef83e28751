// My Calendar changes: computing one change of one own event, carrying it
// out with a snapshot into the page's calendar history, and the road of one
// MCP change tool with its approval.

#include <algorithm>

#include "app/app.hpp"
#include "app/helpers.hpp"
#include "appdb/calendar_text.hpp"
#include "appdb/kv_store_service.hpp"
#include "appdb/mcp_calendar.hpp"
#include "base/os_random.hpp"
#include "base/utf8.hpp"

namespace fw::appdb {

using nlohmann::json;

namespace {

// Computes one add, update or delete on a copy of the calendar data and, once approved, stores it
// together with a snapshot of the earlier state. calendar_run_change leads the way: it reads, runs
// calendar_apply_change as a trial to get the approval text, asks the approver, then calls
// calendar_change_task. That task repeats the read and the computation under one lock, because the
// store may have changed during the wait, and writes the events last. calendar_apply_change
// touches no storage, which is what lets it run twice.
constexpr std::string_view kHistoryKey = "events-history";
// Must stay above kCalendarHistoryKept, or pruning would find nothing to delete. With 150 listed
// and 100 kept, one run removes at most 50 entries.
constexpr int64_t kHistoryListed = 150;

// Eight random bytes give "mcp-" and 16 hex digits. Each computation of an added event draws a new
// id, so the trial's id differs from the stored one; the answer to the agent carries the stored
// one.
Result<std::string> new_event_id() {
  unsigned char bytes[8];
  if (!os_random(bytes, sizeof bytes)) return fail("The system's random source failed.");
  return "mcp-" + hex_string(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

Status check_date(std::string_view name, std::string_view text) {
  if (caltext::parse_date(text)) return {};
  return fail(std::string(name) + " must be a date as YYYY-MM-DD, got " + quoted_form(text) + ".");
}

// A given time, trimmed; blank removes it.
void apply_time(std::optional<std::string>& slot, const std::optional<std::string>& given) {
  // An absent value leaves the slot as it was, a blank one clears it, and " 09:30 " is stored as
  // "09:30". The format is checked later by parse_time_hhmm.
  if (!given) return;
  std::string_view trimmed = trim_unicode_white_space(*given);
  if (trimmed.empty()) {
    slot.reset();
  } else {
    slot = std::string(trimmed);
  }
}

// `before` must be the data as read, not the changed copy. Read-only calendars and holiday events
// are left out, so the snapshot holds the user's own entries only.
std::string snapshot_text(const CalendarData& before, std::string_view tool_name) {
  json calendars = json::array();
  for (const auto& c : before.calendars)
    if (!c.is_read_only.value_or(false)) calendars.push_back(category_to_sorted_json(c));
  json events = json::array();
  for (const auto& e : before.events)
    if (!is_holiday_event(e)) events.push_back(event_to_sorted_json(e));
  json snapshot = json::object();
  snapshot["categories"] = std::move(calendars);
  snapshot["events"] = std::move(events);
  snapshot["reason"] = "before AI change (" + std::string(tool_name) + ")";
  return snapshot.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

Status parse_time_hhmm(std::string_view name, std::string_view text) {
  if (caltext::is_time_hhmm(text)) return {};
  return fail(std::string(name) + " must be a time as HH:MM (24-hour), got " + quoted_form(text) + ".");
}

Result<AppliedChange> calendar_apply_change(const CalendarData& data, const CalendarChange& change) {
  AppliedChange out;
  // All edits go to this copy; `data` stays as it was for the caller, which still needs it for the
  // snapshot.
  out.events = data.events;
  const auto& calendars = data.calendars;

  Event event;
  std::optional<Event> before;  // the event as it was, for an update
  size_t position = 0;
  // The absence of an id alone decides that an event is added. A deletion without an id is
  // therefore refused first, before it could be taken for an addition.
  bool adding = !change.id.has_value();
  if (adding) {
    if (change.remove) return fail("Which event? Give its id.");
    if (!change.title || trim_unicode_white_space(*change.title).empty()) return fail("A new event needs a title.");
    if (!change.start_date) return fail("A new event needs a start_date.");
    FW_TRY(event.id, new_event_id());
    event.title = std::string(trim_unicode_white_space(*change.title));
    event.start_date = *change.start_date;
    // Without an end date the new event lasts one day.
    event.end_date = change.end_date.value_or(*change.start_date);
    event.category_id = std::string(kDefaultCalendarId);
  } else {
    auto found = std::find_if(out.events.begin(), out.events.end(), [&](const Event& e) { return e.id == *change.id; });
    if (found == out.events.end()) return fail("No event with id " + *change.id + "; list them with calendar_events.");
    // Stands before the delete branch, so that it covers deletions as well as updates.
    if (is_holiday_event(*found)) return fail("Holidays can't be changed.");
    // Remembers the place in the list, so that the changed event returns to it and the stored
    // order stays the same.
    position = static_cast<size_t>(found - out.events.begin());
    if (change.remove) {
      // The prompt and the answer are built before erase, which invalidates `found`.
      out.approval_text = "Delete this event?\n\n" + calendar_event_text(*found, calendars);
      out.event = calendar_event_json(*found, calendars);
      out.events.erase(found);
      return out;
    }
    before = *found;
    event = *found;
  }

  if (change.title) {
    std::string_view trimmed = trim_unicode_white_space(*change.title);
    if (trimmed.empty()) return fail("The title can't be empty.");
    event.title = std::string(trimmed);
  }

  if (change.start_date) event.start_date = *change.start_date;
  if (change.end_date) event.end_date = *change.end_date;
  // Checks the merged event, not just the given fields. For an event stored as 2024-05-01 to
  // 2024-05-02, moving only start_date to 2024-05-10 fails because the old end date would lie
  // before it.
  FW_TRY_STATUS(check_date("start_date", event.start_date));
  FW_TRY_STATUS(check_date("end_date", event.end_date));
  if (event.end_date < event.start_date) return fail("end_date is before start_date.");

  // Clears the stored times before the given ones are applied, so times sent along with all_day
  // still take effect. A false all_day changes nothing.
  if (change.all_day.value_or(false)) {
    event.start_time.reset();
    event.end_time.reset();
  }
  apply_time(event.start_time, change.start_time);
  apply_time(event.end_time, change.end_time);
  // Tested after merging: a new start_time alone is accepted for an event that already has an end
  // time, but refused for an all-day event.
  if (event.start_time.has_value() != event.end_time.has_value())
    return fail("Give both start_time and end_time, or neither for an all-day event.");
  if (event.start_time) {
    FW_TRY_STATUS(parse_time_hhmm("start_time", *event.start_time));
    FW_TRY_STATUS(parse_time_hhmm("end_time", *event.end_time));
    // Once both are valid HH:MM, text order is time order. Equal times pass, and an event over
    // several days may end at an earlier hour, such as 22:00 to 06:00 the next day.
    if (event.start_date == event.end_date && *event.end_time < *event.start_time)
      return fail("end_time is before start_time on the same day.");
  }

  // An empty text is stored as an empty description, which both shown forms treat as none.
  if (change.description) event.description = *change.description;
  if (change.calendar) {
    // calendar_find sees listed calendars only, so an event can't be moved into a read-only or
    // holiday calendar.
    FW_TRY(const Category* found, calendar_find(calendars, *change.calendar));
    event.category_id = found->id;
  }
  if (change.completed) event.is_completed = *change.completed;

  // An event always takes its calendar's colour.
  event.color = "blue";
  // The colour set above remains when the event has no calendar id or its calendar is not in the
  // list.
  if (event.category_id) {
    for (const auto& c : calendars) {
      if (c.id == *event.category_id) {
        event.color = c.color;
        break;
      }
    }
  }

  // The answer and the approval text must be made before `event` is moved into the list below.
  out.event = calendar_event_json(event, calendars);
  if (adding) {
    out.approval_text = "Add this event to My Calendar?\n\n" + calendar_event_text(event, calendars);
    out.events.push_back(std::move(event));
  } else {
    out.approval_text = "Change this event?\n\nNow:\n" + calendar_event_text(*before, calendars) + "\n\nAfter:\n" +
                        calendar_event_text(event, calendars);
    out.events[position] = std::move(event);
  }
  return out;
}

Result<json> calendar_change_task(const CalendarChange& change, AppDatabase& db, std::string_view tool_name) {
  // The lock is held until the function returns, so no other holder of it can change the store
  // between this read and the final write.
  auto lock = db.lock();
  if (!lock) return fail("lock poisoned");
  sqlite::Connection& conn = lock->connection();

  // The page may have changed the events while the user looked at the
  // approval: compute again from what is stored now.
  FW_TRY(CalendarData stored, calendar_load(conn));
  FW_TRY(AppliedChange applied, calendar_apply_change(stored, change));

  // Stored before the new events, so a failure here ends the call with the events untouched.
  FW_TRY(int64_t snapshot_id,
         kv_append_history(conn, kCalendarNamespace, kHistoryKey, "", "", "", snapshot_text(stored, tool_name)));
  (void)snapshot_id;
  FW_TRY(auto history,
         kv_list_history(conn, kCalendarNamespace, kHistoryKey, std::string(), std::string(), kHistoryListed));
  // Deletes from index 100 onward, which relies on the listing giving the newest entries first.
  for (size_t i = kCalendarHistoryKept; i < history.size(); ++i) {
    FW_TRY(bool deleted,
           kv_delete_history_entry(conn, kCalendarNamespace, kHistoryKey, std::string(), std::string(), history[i].id));
    (void)deleted;
  }
  // Replaces the whole stored list, and comes last so that an error in any earlier step leaves the
  // old events in place.
  FW_TRY_STATUS(kv_set_entry(conn, kCalendarNamespace, "events", "", "", events_to_json_text(applied.events)));
  return std::move(applied.event);
}

json calendar_changed_payload() {
  return {{"namespace", std::string(kCalendarNamespace)}, {"key", "events"}, {"accountId", ""}, {"region", ""}};
}

Result<json> calendar_run_change(App* app, const CalendarChange& change, std::string_view tool_name,
                                 CalendarApprover& approver) {
  FW_TRY(auto db, calendar_db(app));
  // Returns copies with the lock already released, so the database is not held while the user
  // decides.
  FW_TRY(CalendarData data, calendar_read_task(*db));
  FW_TRY(AppliedChange trial, calendar_apply_change(data, change));
  FW_TRY_STATUS(approver.approve(tool_name, trial.approval_text));

  // Looked up again because approve may have blocked for long; if the database is gone by now, the
  // call fails here.
  FW_TRY(db, calendar_db(app));
  // Passes on the requested change, not the trial's result. If the event was deleted during the
  // wait, this fails with "No event with id" and nothing is written.
  FW_TRY(json event, calendar_change_task(change, *db, tool_name));
  // Reached only after the write succeeded, so listeners that read again find the new events.
  // `app` can't be null here, since calendar_db would have failed.
  app->emit("kv-changed", calendar_changed_payload());
  json answer = json::object();
  answer[change.remove ? "deleted" : "saved"] = true;
  answer["event"] = std::move(event);
  return answer;
}

}  // namespace fw::appdb
