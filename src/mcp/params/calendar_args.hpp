/*
 * Describes the arguments of the calendar tools as plain structs, each with a static fields() that
 * ties JSON keys to members, value types and descriptions. The templates of record.hpp walk that
 * tuple to read a call into the record, to build its input schema and to write the window form, so
 * a changed entry affects all of these. Reading settles presence and JSON type; the date forms,
 * limits and defaults named in descriptions are text for the caller and are not applied here.
 */
#pragma once
// Argument records of the calendar tools. Dates and times are plain strings
// here; the calendar checks them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "mcp/params/record.hpp"

namespace fw::mcp {

// `calendar_events`.
struct CalendarEventsArgs {
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> query;
  std::optional<std::string> calendar;
  // Any unsigned 64-bit integer is accepted, so 0 or 501 arrives unchanged. Absent and null both
  // give nullopt; the 100 is not filled in here.
  std::optional<uint64_t> limit;

  static constexpr std::string_view kName = "CalendarEventsArgs";
  static auto fields() {
    using namespace params;
    // This order is also the order of the array form. Missing trailing elements are tolerated only
    // for defaulted fields, and these are all optional, so an array needs five elements:
    // ["2026-10-01"] is refused, while the same date followed by four nulls passes.
    return std::tuple{
        optional<OptStr>("from", &CalendarEventsArgs::from, "First day, YYYY-MM-DD. Default today."),
        optional<OptStr>("to", &CalendarEventsArgs::to, "Last day, YYYY-MM-DD. Default 30 days after `from`."),
        optional<OptStr>("query", &CalendarEventsArgs::query,
                         "Only events with this text in the title or description."),
        optional<OptStr>("calendar", &CalendarEventsArgs::calendar,
                         "Only this calendar (name or id, see calendar_list)."),
        optional<value::Nullable<value::Usize>>("limit", &CalendarEventsArgs::limit, "At most 500, default 100."),
    };
  }
};

// `calendar_add_event`.
struct AddEventArgs {
  std::string title;
  std::string start_date;
  std::optional<std::string> end_date;
  std::optional<std::string> start_time;
  std::optional<std::string> end_time;
  std::optional<std::string> description;
  std::optional<std::string> calendar;

  static constexpr std::string_view kName = "AddEventArgs";
  static auto fields() {
    using namespace params;
    // Declaration order decides which missing key is reported: a call with neither title nor
    // start_date gets the message for title.
    return std::tuple{
        required<Str>("title", &AddEventArgs::title),
        required<Str>("start_date", &AddEventArgs::start_date, "YYYY-MM-DD."),
        optional<OptStr>("end_date", &AddEventArgs::end_date, "YYYY-MM-DD, default the start date."),
        optional<OptStr>("start_time", &AddEventArgs::start_time,
                         "HH:MM, 24-hour, local time. Give both times or neither (all day)."),
        optional<OptStr>("end_time", &AddEventArgs::end_time),
        optional<OptStr>("description", &AddEventArgs::description),
        optional<OptStr>("calendar", &AddEventArgs::calendar,
                         "Calendar name or id (see calendar_list). Default \"My Calendar\"."),
    };
  }
};

// `calendar_update_event`: an empty string is a given value (an empty
// `start_time` removes the time).
struct UpdateEventArgs {
  std::string id;
  // Null reads the same as an absent key, so it cannot ask for a value to be cleared.
  std::optional<std::string> title;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::optional<std::string> start_time;
  std::optional<std::string> end_time;
  // Optional rather than a plain bool, so that not given stays apart from an explicit false.
  std::optional<bool> all_day;
  std::optional<std::string> description;
  std::optional<std::string> calendar;
  std::optional<bool> completed;

  static constexpr std::string_view kName = "UpdateEventArgs";
  static auto fields() {
    using namespace params;
    return std::tuple{
        required<Str>("id", &UpdateEventArgs::id, "From calendar_events."),
        optional<OptStr>("title", &UpdateEventArgs::title),
        optional<OptStr>("start_date", &UpdateEventArgs::start_date),
        optional<OptStr>("end_date", &UpdateEventArgs::end_date),
        optional<OptStr>("start_time", &UpdateEventArgs::start_time, "HH:MM; an empty string removes it."),
        optional<OptStr>("end_time", &UpdateEventArgs::end_time),
        optional<OptBool>("all_day", &UpdateEventArgs::all_day, "true makes it an all-day event (removes the times)."),
        optional<OptStr>("description", &UpdateEventArgs::description),
        optional<OptStr>("calendar", &UpdateEventArgs::calendar),
        optional<OptBool>("completed", &UpdateEventArgs::completed, "Mark done or not done."),
    };
  }
};

// `calendar_delete_event`.
struct EventIdArg {
  std::string id;

  static constexpr std::string_view kName = "EventIdArg";
  static auto fields() {
    return std::tuple{params::required<params::Str>("id", &EventIdArg::id, "From calendar_events.")};
  }
};

}  // namespace fw::mcp
