/*
 * Registers the five calendar tools and turns their arguments into calls on the calendar database
 * code. The two reading tools load the calendar data afresh on each call and answer from it. The
 * three changing tools each fill one CalendarChange and hand it to run_change, which supplies the
 * approver that asks the user. Results and failures of all five leave through rendered.
 */
#include "mcp/tools/calendar_tools.hpp"

#include "appdb/mcp_calendar.hpp"
#include "mcp/exchanges.hpp"
#include "mcp/params/calendar_args.hpp"
#include "mcp/tools/call.hpp"
#include "mcp/tools/catalog.hpp"
#include "mcp/tools/result_text.hpp"

namespace fw::mcp {

using nlohmann::json;

namespace {

// Lets the database code ask for approval without knowing about the window: it calls approve with
// its text, and the answer comes from approve_change. The App pointer is borrowed, not owned.
class WindowApprover : public appdb::CalendarApprover {
 public:
  explicit WindowApprover(App* app) : app_(app) {}
  Status approve(std::string_view tool_name, std::string_view approval_text) override {
    return approve_change(app_, tool_name, approval_text);
  }

 private:
  App* app_;
};

// A failure keeps its message and becomes the tool's own failure; a value goes out through
// result_json.
ToolOutcome rendered(const Result<json>& value) {
  if (!value) return fail(value.message());
  return result_json(*value);
}

// Getting the database and reading it may each fail; the failure goes up unchanged and reaches the
// client through rendered.
Result<appdb::CalendarData> calendar_blocking(App* app) {
  FW_TRY(auto db, appdb::calendar_db(app));
  return appdb::calendar_read_task(*db);
}

Result<json> list_calendars(App* app) {
  FW_TRY(appdb::CalendarData data, calendar_blocking(app));
  return appdb::calendar_list_entries(data.calendars);
}

Result<json> list_events(App* app, const CalendarEventsArgs& args) {
  FW_TRY(appdb::CalendarData data, calendar_blocking(app));
  appdb::CalendarEventsRequest request{args.from, args.to, args.query, args.calendar, args.limit};
  // Today is passed in because the default range, the next 30 days, counts from it.
  return appdb::calendar_events_request(data, request, appdb::calendar_today());
}

// The approver lives only for this call. tool is handed on with the change, so each caller passes
// the name it is registered under.
ToolOutcome run_change(McpServer& server, const appdb::CalendarChange& change, std::string_view tool) {
  WindowApprover approver(server.app);
  return rendered(appdb::calendar_run_change(server.app, change, tool, approver));
}

// Joins the given parts with single spaces for the activity log: from 2026-03-01 and query
// dentist, without to, give "2026-03-01 dentist". With none of the three given the summary is
// empty.
std::string events_summary(const CalendarEventsArgs& args) {
  std::string out;
  for (const auto& part : {args.from, args.to, args.query}) {
    if (!part) continue;
    if (!out.empty()) out += ' ';
    out += *part;
  }
  return out;
}

// The fields an added and a changed event share.
template <class Args>
appdb::CalendarChange event_change(const Args& a) {
  // A template works here because both argument records use the same field names. id, all_day,
  // completed and remove keep their defaults, for the caller to set where its change needs them.
  appdb::CalendarChange change;
  change.title = a.title;
  change.start_date = a.start_date;
  change.end_date = a.end_date;
  change.start_time = a.start_time;
  change.end_time = a.end_time;
  change.description = a.description;
  change.calendar = a.calendar;
  return change;
}

}  // namespace

Status add_calendar_tools(ToolRouter& catalog) {
  // nullopt leaves a hint unset, which the catalogue listing shows as false.
  const ToolHints read_only{true, std::nullopt, std::nullopt, false};
  const ToolHints changes{false, true, true, false};
  catalog.add(make_tool_without_args(
      "calendar_list", "The calendars in Fennowick' My Calendar: id, name, colour, shown or hidden.", read_only,
      [] { return std::string(); }, [](McpServer& server) { return rendered(list_calendars(server.app)); }));

  // A schema that cannot be built ends the registration here with its failure, and
  // build_tool_catalog then gives up the whole catalogue.
  FW_TRY(nlohmann::ordered_json events_schema, input_schema_for<CalendarEventsArgs>());
  catalog.add(make_tool<CalendarEventsArgs>(
      "calendar_events",
      "Events in Fennowick' My Calendar between two dates (default: the next 30 days), optionally matching a text or "
      "in one calendar. Each has an id for calendar_update_event / calendar_delete_event. Public holidays are not "
      "included.",
      read_only, std::move(events_schema), events_summary,
      [](McpServer& server, const CalendarEventsArgs& a) { return rendered(list_events(server.app, a)); }));

  FW_TRY(nlohmann::ordered_json add_schema, input_schema_for<AddEventArgs>());
  catalog.add(make_tool<AddEventArgs>(
      "calendar_add_event",
      "Add an event to Fennowick' My Calendar: title, dates, optional times (both or neither), description, "
      "calendar. The Fennowick user is asked to approve it first.",
      ToolHints{false, false, false, false}, std::move(add_schema),
      [](const AddEventArgs& a) { return a.start_date + " " + a.title; },
      [](McpServer& server, const AddEventArgs& a) {
        // No id is set, since the event does not exist yet.
        return run_change(server, event_change(a), "calendar_add_event");
      }));

  FW_TRY(nlohmann::ordered_json update_schema, input_schema_for<UpdateEventArgs>());
  catalog.add(make_tool<UpdateEventArgs>(
      "calendar_update_event",
      "Change an event in Fennowick' My Calendar by id: any of title, dates, times, all day, description, calendar, "
      "done. Only the fields given change. The Fennowick user is asked to approve it first.",
      changes, std::move(update_schema), [](const UpdateEventArgs& a) { return a.id; },
      [](McpServer& server, const UpdateEventArgs& a) {
        appdb::CalendarChange change = event_change(a);
        change.id = a.id;
        // event_change does not copy these two, so they are added here for the update alone.
        change.all_day = a.all_day;
        change.completed = a.completed;
        return run_change(server, change, "calendar_update_event");
      }));

  FW_TRY(nlohmann::ordered_json delete_schema, input_schema_for<EventIdArg>());
  catalog.add(make_tool<EventIdArg>(
      "calendar_delete_event",
      "Delete an event from Fennowick' My Calendar by id. The Fennowick user is asked to approve it first; it can be "
      "brought back from My Calendar's History.",
      changes, std::move(delete_schema), [](const EventIdArg& a) { return a.id; },
      [](McpServer& server, const EventIdArg& a) {
        appdb::CalendarChange change;
        change.id = a.id;
        // Only the id and this flag are set; the flag is what tells a deletion from an update.
        change.remove = true;
        return run_change(server, change, "calendar_delete_event");
      }));
  return {};
}

}  // namespace fw::mcp
