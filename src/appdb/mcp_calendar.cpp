// My Calendar store: the records, reading them, finding calendars, listing
// events and the two forms in which an event is shown to an agent.
#include "appdb/mcp_calendar.hpp"

#include <time.h>

#include <algorithm>

#include "app/app.hpp"
#include "app/json_reader.hpp"
#include "appdb/calendar_text.hpp"
#include "appdb/kv_store_service.hpp"
#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace fw::appdb {

using fw::json::RecordReader;
using fw::json::Tag;
using nlohmann::json;

namespace {

// Turns the stored JSON text of events and calendars into records, and the records into stored
// text, answers for agents or text for an approval prompt. calendar_load does the reading for both
// the listing path and the change path, and its caller must hold the database lock. For a listing,
// calendar_events_request fills in the defaults and calendar_list_events checks, filters, sorts
// and cuts the events. Holiday entries stay in the loaded data and are skipped at the point of use
// by is_holiday_event and is_listed_calendar. Keys that the records do not name travel along in
// `other`, so that a rewrite keeps them.
constexpr std::string_view kHolidayPrefix = "holiday-";
constexpr const char* kListNote = "Your own events only; public holidays are made by the page and not listed here.";

// A text shorter than the prefix is compared whole and simply fails to match; substr from position
// 0 does not throw.
bool holiday_prefixed(std::string_view text) { return text.substr(0, kHolidayPrefix.size()) == kHolidayPrefix; }

// These names must match the fields that read_json reads. A field added to Event without its key
// here would also land in `other`, and events_to_json_text would then write that key twice.
const std::initializer_list<std::string_view> kEventKeys = {"id",          "title",       "startDate",  "endDate",
                                                            "color",       "description", "isReadOnly", "categoryId",
                                                            "isCompleted", "startTime",   "endTime"};
const std::initializer_list<std::string_view> kCategoryKeys = {"id", "name", "color", "isVisible", "isReadOnly"};

// Copies each member of `v` whose key is not in `named`. `v` must be an object, because iterators
// over other JSON values have no key; both read_json functions check this first.
std::map<std::string, json> other_keys(const json& v, std::initializer_list<std::string_view> named) {
  std::map<std::string, json> out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (std::find(named.begin(), named.end(), it.key()) == named.end()) out.emplace(it.key(), it.value());
  }
  return out;
}

// The reader's reason without the JSON library's error-code prefix.
std::string plain_reason(const std::string& reason) {
  if (reason.starts_with("[json.exception.")) {
    auto end = reason.find("] ");
    if (end != std::string::npos) return reason.substr(end + 2);
  }
  return reason;
}

// Parsing and decoding fail separately: only a parse failure goes through plain_reason. One bad
// record fails the whole array, so a caller does not get a shortened list that it might write
// back.
template <class T>
Result<std::vector<T>> read_array(const std::string& text) {
  auto doc = fw::json::parse(text);
  if (!doc) return fail(plain_reason(doc.message()));
  auto records = fw::json::try_decode<std::vector<T>>(doc->value, &doc->duplicates);
  if (!records) return fail(records.message());
  return std::move(*records);
}

// Stands in when no calendars are stored. It exists in memory only, as calendar_load does not
// write it back. "isExpanded" goes into `other` because Category has no field for it.
Category default_calendar() {
  Category c;
  c.id = std::string(kDefaultCalendarId);
  c.name = "My Calendar";
  c.color = "blue";
  c.is_visible = true;
  c.is_read_only = false;
  c.other.emplace("isExpanded", true);
  return c;
}

// Searches all calendars, read-only ones included, since it serves to show an event's calendar
// rather than to choose one. The pointer refers into `calendars` and lasts only as long as that
// vector is unchanged; a missing or unknown id gives null.
const Category* calendar_by_id(const std::vector<Category>& calendars, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  for (const auto& c : calendars)
    if (c.id == *id) return &c;
  return nullptr;
}

// The replace handler turns invalid UTF-8 into the replacement character. With the library's
// default handler, dump would throw on such text.
std::string dump(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

json or_null(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

// ---- records -------------------------------------------------------------------

Event read_json(const fw::json::Json& v, Tag<Event>) {
  if (!v.is_object()) fw::json::invalid_type(v, "struct Event");
  RecordReader r(v, "struct Event", kEventKeys, {.deny_duplicate_fields = true});
  Event e;
  e.id = r.required<std::string>("id");
  e.title = r.required<std::string>("title");
  e.start_date = r.required<std::string>("startDate");
  e.end_date = r.required<std::string>("endDate");
  e.color = r.required<std::string>("color");
  e.description = r.optional<std::string>("description");
  e.is_read_only = r.optional<bool>("isReadOnly");
  e.category_id = r.optional<std::string>("categoryId");
  e.is_completed = r.optional<bool>("isCompleted");
  e.start_time = r.optional<std::string>("startTime");
  e.end_time = r.optional<std::string>("endTime");
  // Whatever the page stored beyond the named keys is kept here, for events_to_json_text to write
  // back.
  e.other = other_keys(v, kEventKeys);
  return e;
}

Category read_json(const fw::json::Json& v, Tag<Category>) {
  if (!v.is_object()) fw::json::invalid_type(v, "struct Category");
  RecordReader r(v, "struct Category", kCategoryKeys, {.deny_duplicate_fields = true});
  Category c;
  c.id = r.required<std::string>("id");
  c.name = r.required<std::string>("name");
  c.color = r.required<std::string>("color");
  // A calendar stored without "isVisible" reads as hidden, and category_to_sorted_json then writes
  // the key out as false. The read-only flag stays optional, so its absence is preserved.
  c.is_visible = r.with_default<bool>("isVisible", false);
  c.is_read_only = r.optional<bool>("isReadOnly");
  c.other = other_keys(v, kCategoryKeys);
  return c;
}

// One sign is enough: an event with id "a1" in calendar "holiday-x" counts as a holiday even
// without a read-only flag. A missing flag counts as false.
bool is_holiday_event(const Event& event) {
  return event.is_read_only.value_or(false) || holiday_prefixed(event.id) ||
         (event.category_id && holiday_prefixed(*event.category_id));
}

bool is_listed_calendar(const Category& calendar) {
  return !calendar.is_read_only.value_or(false) && !holiday_prefixed(calendar.id);
}

// Builds the text by hand because a nlohmann::json object sorts its keys and would lose the page's
// order. Absent optional fields are left out rather than written as null, so an unchanged event
// keeps its set of keys.
std::string events_to_json_text(const std::vector<Event>& events) {
  std::string out = "[";
  for (const auto& e : events) {
    // The text is only "[" before the first event, so its length is 1 and no comma is added; each
    // later event finds a longer text and gets one.
    if (out.size() > 1) out += ',';
    out += '{';
    bool first = true;
    auto add = [&](std::string_view key, const json& value) {
      if (!first) out += ',';
      first = false;
      out += dump(json(std::string(key)));
      out += ':';
      out += dump(value);
    };
    add("id", e.id);
    add("title", e.title);
    add("startDate", e.start_date);
    add("endDate", e.end_date);
    add("color", e.color);
    if (e.description) add("description", *e.description);
    if (e.is_read_only) add("isReadOnly", *e.is_read_only);
    if (e.category_id) add("categoryId", *e.category_id);
    if (e.is_completed) add("isCompleted", *e.is_completed);
    if (e.start_time) add("startTime", *e.start_time);
    if (e.end_time) add("endTime", *e.end_time);
    for (const auto& [key, value] : e.other) add(key, value);
    out += '}';
  }
  out += ']';
  return out;
}

json event_to_sorted_json(const Event& e) {
  json out = json::object();
  // The unnamed keys go in first, so that a named field would win if both held the same key. The
  // order of these assignments does not affect the output, as the object sorts its keys.
  for (const auto& [key, value] : e.other) out[key] = value;
  out["id"] = e.id;
  out["title"] = e.title;
  out["startDate"] = e.start_date;
  out["endDate"] = e.end_date;
  out["color"] = e.color;
  if (e.description) out["description"] = *e.description;
  if (e.is_read_only) out["isReadOnly"] = *e.is_read_only;
  if (e.category_id) out["categoryId"] = *e.category_id;
  if (e.is_completed) out["isCompleted"] = *e.is_completed;
  if (e.start_time) out["startTime"] = *e.start_time;
  if (e.end_time) out["endTime"] = *e.end_time;
  return out;
}

json category_to_sorted_json(const Category& c) {
  json out = json::object();
  for (const auto& [key, value] : c.other) out[key] = value;
  out["id"] = c.id;
  out["name"] = c.name;
  out["color"] = c.color;
  out["isVisible"] = c.is_visible;
  if (c.is_read_only) out["isReadOnly"] = *c.is_read_only;
  return out;
}

// ---- reading -------------------------------------------------------------------

Result<std::shared_ptr<AppDatabase>> calendar_db(App* app) {
  // A null `app` and an application without a database end in the same failure. The shared pointer
  // keeps the database alive while the caller uses it.
  std::shared_ptr<AppDatabase> db = app ? app->state().shared<AppDatabase>() : nullptr;
  if (!db) return fail("My Calendar needs the Fennowick window.");
  return db;
}

Result<CalendarData> calendar_load(sqlite::Connection& db) {
  CalendarData data;
  FW_TRY(auto events, kv_get_entry(db, kCalendarNamespace, "events", "", ""));
  // Only a missing key means "no events". Text that cannot be read is an error, which also stops
  // calendar_change_task before it could replace that text with a new list.
  if (events) {
    auto read = read_array<Event>(*events);
    if (!read) return fail("My Calendar's events could not be read: " + read.message());
    data.events = std::move(*read);
  }
  FW_TRY(auto calendars, kv_get_entry(db, kCalendarNamespace, "categories", "", ""));
  if (calendars) {
    auto read = read_array<Category>(*calendars);
    if (!read) return fail("My Calendar's calendars could not be read: " + read.message());
    data.calendars = std::move(*read);
  } else {
    // Applies only when the key is missing. A stored empty array leaves the list of calendars
    // empty.
    data.calendars.push_back(default_calendar());
  }
  return data;
}

Result<CalendarData> calendar_read_task(AppDatabase& db) {
  auto lock = db.lock();
  if (!lock) return fail("lock poisoned");
  return calendar_load(lock->connection());
}

// Ids are tried over the whole list before names, so an id wins over an earlier calendar's name.
// With calendars {id "a", name "work"} and {id "work", name "Job"}, the text "work" finds the
// second. Among equal names the first is taken. The pointer refers into `calendars`, which must
// outlive its use.
Result<const Category*> calendar_find(const std::vector<Category>& calendars, std::string_view text) {
  for (const auto& c : calendars)
    if (is_listed_calendar(c) && c.id == text) return &c;
  for (const auto& c : calendars)
    if (is_listed_calendar(c) && ascii_iequal(c.name, text)) return &c;
  std::string names;
  for (const auto& c : calendars) {
    if (!is_listed_calendar(c)) continue;
    if (!names.empty()) names += ", ";
    names += c.name;
  }
  return fail("No calendar " + quoted_form(text) + ". Calendars: " + names + ".");
}

Result<json> calendar_list_events(const std::vector<Event>& events, const std::vector<Category>& calendars,
                                  std::string_view from, std::string_view to, const std::optional<std::string>& query,
                                  const std::optional<std::string>& calendar, size_t limit) {
  // Both bounds must be valid dates, as the filter below compares them as plain text. In the form
  // YYYY-MM-DD, text order is date order.
  if (!caltext::parse_date(from)) return fail("from must be a date as YYYY-MM-DD, got " + quoted_form(from) + ".");
  if (!caltext::parse_date(to)) return fail("to must be a date as YYYY-MM-DD, got " + quoted_form(to) + ".");
  const Category* wanted = nullptr;
  if (calendar) {
    FW_TRY(wanted, calendar_find(calendars, *calendar));
  }
  std::optional<std::string> needle;
  // An empty query counts as no query. The needle is lowered once here, and title and description
  // are lowered for each comparison.
  if (query && !query->empty()) needle = caltext::to_lower(*query);

  std::vector<const Event*> kept;
  for (const auto& e : events) {
    if (is_holiday_event(e)) continue;
    // Keeps events that overlap the range at either end, both bounds included. For 2024-05-01 to
    // 2024-05-31, an event from 2024-04-28 to 2024-05-02 stays, while one that ends on 2024-04-30
    // is dropped.
    if (e.start_date > to || e.end_date < from) continue;
    // An event without a calendar id counts as belonging to the default calendar. One whose id
    // matches no calendar appears only when no calendar is asked for.
    if (wanted && e.category_id.value_or(std::string(kDefaultCalendarId)) != wanted->id) continue;
    if (needle && caltext::to_lower(e.title).find(*needle) == std::string::npos &&
        caltext::to_lower(e.description.value_or("")).find(*needle) == std::string::npos)
      continue;
    kept.push_back(&e);
  }
  // Orders by start date, then all-day events before timed ones, then by start time. Events equal
  // in all three keep their stored order, so repeated calls give the same list.
  std::stable_sort(kept.begin(), kept.end(), [](const Event* a, const Event* b) {
    if (a->start_date != b->start_date) return a->start_date < b->start_date;
    if (a->start_time.has_value() != b->start_time.has_value()) return !a->start_time.has_value();
    return a->start_time.value_or("") < b->start_time.value_or("");
  });

  json listed = json::array();
  // The limit applies after sorting, so the earliest events are the ones answered. "matched" still
  // counts all that passed the filters: with 120 matches and a limit of 100, "events" holds 100
  // and "matched" says 120.
  for (size_t i = 0; i < kept.size() && i < limit; ++i) listed.push_back(calendar_event_json(*kept[i], calendars));
  json out = json::object();
  out["events"] = std::move(listed);
  out["from"] = std::string(from);
  out["to"] = std::string(to);
  out["matched"] = kept.size();
  out["note"] = kListNote;
  return out;
}

std::string calendar_today() {
  time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

Result<json> calendar_events_request(const CalendarData& data, const CalendarEventsRequest& request,
                                     std::string_view today) {
  // When `to` is given, `from` is not checked here; calendar_list_events checks both dates in any
  // case.
  std::string from = request.from.value_or(std::string(today));
  std::string to;
  if (request.to) {
    to = *request.to;
  } else {
    auto days = caltext::parse_date(from);
    if (!days) return fail("from must be a date as YYYY-MM-DD, got " + quoted_form(from) + ".");
    // Checked before formatting, so that a `from` near the last supported date fails instead of
    // passing a day number beyond kLastDate on. In range, 2024-01-01 gives 2024-01-31.
    if (*days + 30 > caltext::kLastDate) return fail("Date out of range.");
    to = caltext::format_date(*days + 30);
  }
  // A request outside the range is adjusted, not refused: 0 becomes 1 and 1000 becomes 500.
  uint64_t limit = std::clamp<uint64_t>(request.limit.value_or(100), 1, 500);
  return calendar_list_events(data.events, data.calendars, from, to, request.query, request.calendar,
                              static_cast<size_t>(limit));
}

json calendar_list_entries(const std::vector<Category>& calendars) {
  json out = json::array();
  for (const auto& c : calendars) {
    if (!is_listed_calendar(c)) continue;
    // Calendars hidden on the page are listed too; "visible" only reports their state.
    out.push_back({{"color", c.color}, {"id", c.id}, {"name", c.name}, {"visible", c.is_visible}});
  }
  return out;
}

// ---- showing an event ------------------------------------------------------------

std::string quoted_form(std::string_view text) { return "\"" + caltext::escape(text, true) + "\""; }

std::string calendar_event_text(const Event& e, const std::vector<Category>& calendars) {
  auto shown = [](std::string_view text) { return caltext::escape(text, false); };
  std::string out = "\u201C" + shown(e.title) + "\u201D\n";
  bool same_day = e.start_date == e.end_date;
  // On one day the date appears once, as in "2024-05-01 09:00–10:30"; over several days each time
  // follows its own date.
  if (e.start_time && e.end_time) {
    if (same_day) {
      out += shown(e.start_date) + " " + shown(*e.start_time) + "\u2013" + shown(*e.end_time);
    } else {
      out +=
          shown(e.start_date) + " " + shown(*e.start_time) + " \u2013 " + shown(e.end_date) + " " + shown(*e.end_time);
    }
  } else if (same_day) {
    out += shown(e.start_date) + " (all day)";
  } else {
    out += shown(e.start_date) + " \u2013 " + shown(e.end_date) + " (all day)";
  }
  const Category* calendar = calendar_by_id(calendars, e.category_id);
  // Falls back to "My Calendar" both for an event without a calendar id and for an id that no
  // longer matches a calendar. calendar_event_json answers null for the name in these cases.
  out += "\nCalendar: " + shown(calendar ? calendar->name : "My Calendar");
  // Cuts before escaping, so the 300 characters count the original text and no escape sequence is
  // split.
  if (e.description && !e.description->empty()) out += "\n" + shown(first_utf8_chars(*e.description, 300));
  if (e.is_completed.value_or(false)) out += "\nDone";
  return out;
}

// Every key is present in each answer: missing values and an empty description become null, and a
// missing completed flag becomes false.
json calendar_event_json(const Event& e, const std::vector<Category>& calendars) {
  const Category* calendar = calendar_by_id(calendars, e.category_id);
  json out = json::object();
  out["all_day"] = !e.start_time.has_value();
  out["calendar"] = calendar ? json(calendar->name) : json(nullptr);
  out["calendar_id"] = or_null(e.category_id);
  out["completed"] = e.is_completed.value_or(false);
  out["description"] = e.description && !e.description->empty() ? json(*e.description) : json(nullptr);
  out["end_date"] = e.end_date;
  out["end_time"] = or_null(e.end_time);
  out["id"] = e.id;
  out["start_date"] = e.start_date;
  out["start_time"] = or_null(e.start_time);
  out["title"] = e.title;
  return out;
}

}  // namespace fw::appdb
