#pragma once
// My Calendar as the MCP calendar tools see it. The calendar page keeps its
// data in the key-value store (namespace "year-calendar", keys "events",
// "categories" and "events-history"); the back end reads it for agents and
// changes one own event at a time after the user approved the change.
//
// Public holidays are the page's own read-only calendars ("holiday-…") and
// events: nothing here lists, finds or changes them.
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "appdb/app_database.hpp"

namespace fw {
class App;
}

namespace fw::appdb {

inline constexpr std::string_view kCalendarNamespace = "year-calendar";
inline constexpr std::string_view kDefaultCalendarId = "default-my-calendar";

// One calendar entry as the page stores it. Keys the record does not name
// are kept in `other` and written back after the named ones, so rewriting
// the events loses nothing the page stored.
struct Event {
  std::string id;
  std::string title;
  std::string start_date;  // YYYY-MM-DD
  std::string end_date;    // YYYY-MM-DD, inclusive
  std::string color;
  std::optional<std::string> description;
  std::optional<bool> is_read_only;
  std::optional<std::string> category_id;
  std::optional<bool> is_completed;
  std::optional<std::string> start_time;  // HH:MM; none: all day
  std::optional<std::string> end_time;
  std::map<std::string, nlohmann::json> other;
};

// One calendar.
struct Category {
  std::string id;
  std::string name;
  std::string color;
  bool is_visible = false;
  std::optional<bool> is_read_only;
  std::map<std::string, nlohmann::json> other;
};

struct CalendarData {
  std::vector<Event> events;
  std::vector<Category> calendars;
};

// A holiday event: read-only, or its id or calendar begins with "holiday-".
bool is_holiday_event(const Event& event);
// A calendar agents may see and use: not read-only, not a holiday calendar.
bool is_listed_calendar(const Category& calendar);

// ---- reading -----------------------------------------------------------------

// The application database of the running application; fails with "My
// Calendar needs the Fennowick window." without one.
Result<std::shared_ptr<AppDatabase>> calendar_db(App* app);

// Blocking: takes the database lock ("lock poisoned"), reads both keys and
// releases the lock before answering the copy.
Result<CalendarData> calendar_read_task(AppDatabase& db);

// Reads the events (none when the key is missing) and the calendars (the
// default calendar when the key is missing) under the caller's lock.
Result<CalendarData> calendar_load(sqlite::Connection& db);

// A listed calendar by exact id, else by name with ASCII case ignored;
// "No calendar {}. Calendars: {}." otherwise.
Result<const Category*> calendar_find(const std::vector<Category>& calendars, std::string_view text);

// The own events that touch [from, to], filtered and sorted, as the events
// list answer {events, from, matched, note, to}. `limit` is at least 1.
Result<nlohmann::json> calendar_list_events(const std::vector<Event>& events, const std::vector<Category>& calendars,
                                            std::string_view from, std::string_view to,
                                            const std::optional<std::string>& query,
                                            const std::optional<std::string>& calendar, size_t limit);

// What an agent may leave out of an events request.
struct CalendarEventsRequest {
  std::optional<std::string> from;  // default: today
  std::optional<std::string> to;    // default: from + 30 days
  std::optional<std::string> query;
  std::optional<std::string> calendar;
  std::optional<uint64_t> limit;  // default 100, kept within 1..500
};
// Fills the defaults against `today` (YYYY-MM-DD) and lists the events.
Result<nlohmann::json> calendar_events_request(const CalendarData& data, const CalendarEventsRequest& request,
                                               std::string_view today);
// Today's local date as YYYY-MM-DD.
std::string calendar_today();

// The listed calendars: [{color, id, name, visible}].
nlohmann::json calendar_list_entries(const std::vector<Category>& calendars);

// The event as shown in an approval prompt: title, span, calendar, then the
// description's first 300 characters and "Done" when they apply. Control
// characters and line breaks inside the event's texts are shown escaped, so
// that stored or agent-supplied text cannot add lines to the prompt.
std::string calendar_event_text(const Event& event, const std::vector<Category>& calendars);

// The event as answered to agents (keys in ascending order).
nlohmann::json calendar_event_json(const Event& event, const std::vector<Category>& calendars);

// The text between double quotes with '"' and '\' escaped and control
// characters written as \n, \r, \t or \u{…}.
std::string quoted_form(std::string_view text);

// The stored forms: the page's key order for "events", ascending keys for
// history snapshots.
std::string events_to_json_text(const std::vector<Event>& events);
nlohmann::json event_to_sorted_json(const Event& event);
nlohmann::json category_to_sorted_json(const Category& calendar);

// ---- changing ----------------------------------------------------------------

// One requested change of one own event.
struct CalendarChange {
  std::optional<std::string> id;  // none: add a new event
  std::optional<std::string> title;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::optional<std::string> start_time;  // blank removes the time
  std::optional<std::string> end_time;
  std::optional<std::string> description;
  std::optional<std::string> calendar;  // id or name
  bool remove = false;                  // delete the event named by id
  std::optional<bool> all_day;
  std::optional<bool> completed;
};

struct AppliedChange {
  std::vector<Event> events;  // the whole new list
  nlohmann::json event;       // answer object of the added, changed or deleted event
  std::string approval_text;  // what the user is asked to approve
};

// Computes a change on a copy; writes nothing.
Result<AppliedChange> calendar_apply_change(const CalendarData& data, const CalendarChange& change);

// "{name} must be a time as HH:MM (24-hour), got {quoted}." unless HH:MM.
Status parse_time_hhmm(std::string_view name, std::string_view text);

inline constexpr size_t kCalendarHistoryKept = 100;

// Blocking. Under the database lock for its whole run: reads the store
// again, computes the change again, stores a snapshot of what it read into
// "events-history", prunes that history to the newest 100, writes the new
// events. Answers the event's answer object.
Result<nlohmann::json> calendar_change_task(const CalendarChange& change, AppDatabase& db, std::string_view tool_name);

// How the MCP server asks the user to approve a change. Answers success when
// approved (or covered by a grant the user gave), else the sentence that
// ends the call; it may block until the user answers.
class CalendarApprover {
 public:
  virtual ~CalendarApprover() = default;
  virtual Status approve(std::string_view tool_name, std::string_view approval_text) = 0;
};

// The whole road of one change tool (calendar_add_event,
// calendar_update_event, calendar_delete_event): read, compute, ask, carry
// out, announce with `kv-changed`; answers {saved|deleted: true, event}.
Result<nlohmann::json> calendar_run_change(App* app, const CalendarChange& change, std::string_view tool_name,
                                           CalendarApprover& approver);

// The payload of `kv-changed` after the events changed.
nlohmann::json calendar_changed_payload();

}  // namespace fw::appdb
