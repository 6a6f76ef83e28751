// Reading My Calendar: records, calendars, listings and the two forms of an
// event.
#include "calendar_fixture.hpp"

namespace fw::appdb {
namespace {

using nlohmann::json;
using testing::event_json;

// Stores nothing up front, so a test sees just the keys it puts itself.
class CalendarRead : public testing::CalendarStore {};

// Three calendars are writable and two are read-only. Work is hidden, which must not keep it from
// being found or listed. The last one has the first one's name as its id, to show which match
// wins.
const char* kTwoCalendars =
    R"([{"id":"default-my-calendar","name":"My Calendar","color":"blue","isVisible":true,"isExpanded":true},)"
    R"({"id":"work","name":"Work","color":"green","isVisible":false},)"
    R"({"id":"holiday-de","name":"Holidays DE","color":"red","isVisible":true,"isReadOnly":true},)"
    R"({"id":"locked","name":"Locked","color":"gray","isReadOnly":true},)"
    R"({"id":"My Calendar","name":"Named like an id","color":"pink"}])";

// Neither key has been stored, which is different from a stored empty list: here the default
// calendar is supplied.
TEST_F(CalendarRead, AnEmptyStoreHasTheDefaultCalendar) {
  CalendarData data = load();
  EXPECT_TRUE(data.events.empty());
  EXPECT_EQ(calendar_list_entries(data.calendars),
            json::parse(R"([{"color":"blue","id":"default-my-calendar","name":"My Calendar","visible":true}])"));
  ASSERT_EQ(data.calendars.size(), 1u);
  // isExpanded has no field of its own and does not appear in the listing, but it is kept with the
  // calendar.
  EXPECT_EQ(data.calendars[0].other.at("isExpanded"), true);
  EXPECT_EQ(data.calendars[0].is_read_only, false);
}

// A stored empty list is taken as it is and no default is added.
TEST_F(CalendarRead, NoCalendarsAtAll) {
  put("categories", "[]");
  put("events", "[" + event_json("e1", "Dentist", "2025-03-04", "2025-03-04", R"("categoryId":"gone")") + "]");
  CalendarData data = load();
  EXPECT_TRUE(data.calendars.empty());
  auto found = calendar_find(data.calendars, "Work");
  ASSERT_FALSE(found);
  // With no writable calendar to name, the list in the message is empty and just its full stop
  // remains.
  EXPECT_EQ(found.message(), "No calendar \"Work\". Calendars: .");
  // The event's calendar is unknown. The text for people falls back to My Calendar, while the JSON
  // form below gives null.
  EXPECT_EQ(calendar_event_text(data.events[0], data.calendars),
            "\u201CDentist\u201D\n2025-03-04 (all day)\nCalendar: My Calendar");
  EXPECT_EQ(calendar_event_json(data.events[0], data.calendars)["calendar"], nullptr);
}

TEST_F(CalendarRead, FindingACalendar) {
  put("categories", kTwoCalendars);
  CalendarData data = load();
  struct Case {
    std::string text;
    std::string found;  // id, or the failure
  };
  const Case cases[] = {
      {"work", "work"},
      {"WORK", "work"},  // by name, ASCII case ignored
      {"my calendar", "default-my-calendar"},
      {"My Calendar", "My Calendar"},  // an id wins over an earlier name
      {"holiday-de", "No calendar \"holiday-de\". Calendars: My Calendar, Work, Named like an id."},
      {"Locked", "No calendar \"Locked\". Calendars: My Calendar, Work, Named like an id."},
      {"Wo\"rk\\", "No calendar \"Wo\\\"rk\\\\\". Calendars: My Calendar, Work, Named like an id."},
      {"W\u00D6rk", "No calendar \"W\u00D6rk\". Calendars: My Calendar, Work, Named like an id."},
  };
  for (const auto& c : cases) {
    auto found = calendar_find(data.calendars, c.text);
    EXPECT_EQ(found ? (*found)->id : found.message(), c.found) << c.text;
  }
  json listed = calendar_list_entries(data.calendars);
  // Five are stored and the two read-only ones are left out; the hidden one is listed with visible
  // false.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[1], json::parse(R"({"color":"green","id":"work","name":"Work","visible":false})"));
}

// Reading is strict: one bad record fails the whole read instead of being skipped, and the message
// says which of the two lists is at fault.
TEST_F(CalendarRead, UnreadableDataIsReported) {
  struct Case {
    std::string key, value, message;
  };
  // The last case shows that null is not the same as absent: isVisible may be missing, as it is in
  // the Locked calendar above, but null is refused.
  const Case cases[] = {
      {"events", R"([{"id":"e","title":"t","startDate":"2025-01-01","endDate":"2025-01-01"}])",
       "My Calendar's events could not be read: missing field `color`"},
      {"events", R"([{"id":"e","title":"t","title":"u","startDate":"2025-01-01","endDate":"2025-01-01","color":"b"}])",
       "My Calendar's events could not be read: duplicate field `title`"},
      {"events", R"([{"id":5,"title":"t","startDate":"2025-01-01","endDate":"2025-01-01","color":"b"}])",
       "My Calendar's events could not be read: invalid type: integer `5`, expected a string"},
      {"events", R"({"id":"e"})", "My Calendar's events could not be read: invalid type: map, expected a sequence"},
      {"categories", R"([{"id":"c","name":"n"}])", "My Calendar's calendars could not be read: missing field `color`"},
      {"categories", R"([{"id":"c","name":"n","color":"b","isVisible":null}])",
       "My Calendar's calendars could not be read: invalid type: null, expected a boolean"},
  };
  for (const auto& c : cases) {
    // Resets both keys, so that the bad value of the preceding case can't cause this failure.
    put("events", "[]");
    put("categories", "[]");
    put(c.key, c.value);
    auto data = calendar_read_task(*db);
    ASSERT_FALSE(data) << c.value;
    EXPECT_EQ(data.message(), c.message);
  }
  // Broken JSON is reported with its position; the text has three characters and column 4 is just
  // past its end.
  put("events", "[1,");
  auto data = calendar_read_task(*db);
  ASSERT_FALSE(data);
  EXPECT_EQ(data.message(),
            "My Calendar's events could not be read: unexpected end of input, expected '[', '{', or a literal at line "
            "1, column 4");
}

TEST_F(CalendarRead, ListingEvents) {
  put("categories", kTwoCalendars);
  // Nine events, of which ro, holiday-x and h2 are left out of listings as read-only or holidays,
  // so no query can match more than six. The event timed starts at 00:00 to show that all-day
  // events still come before it on the same date.
  std::string events =
      "[" + event_json("long", "Trip", "2025-02-27", "2025-03-02") + "," +
      event_json("edge", "Ends on the first", "2025-02-20", "2025-03-01", R"("categoryId":"work")") + "," +
      event_json("timed", "Standup", "2025-03-05", "2025-03-05", R"("startTime":"00:00","endTime":"00:15")") + "," +
      event_json("allday", "Review", "2025-03-05", "2025-03-05", R"("description":"Quarterly REVIEW")") + "," +
      event_json("tie", "Second review", "2025-03-05", "2025-03-05") + "," +
      event_json("ro", "Read only", "2025-03-05", "2025-03-05", R"("isReadOnly":true)") + "," +
      event_json("holiday-x", "Holiday by id", "2025-03-05", "2025-03-05") + "," +
      event_json("h2", "Holiday by calendar", "2025-03-05", "2025-03-05", R"("categoryId":"holiday-de")") + "," +
      event_json("after", "April", "2025-04-01", "2025-04-01") + "]";
  put("events", events);
  CalendarData data = load();
  // Sums up a listing as the match count and the ids in order, or gives the failure message, so
  // that one string checks everything.
  auto ids = [&](std::string_view from, std::string_view to, std::optional<std::string> query,
                 std::optional<std::string> calendar, size_t limit = 100) {
    auto listed = calendar_list_events(data.events, data.calendars, from, to, query, calendar, limit);
    if (!listed) return listed.message();
    std::string out = std::to_string((*listed)["matched"].get<size_t>()) + ":";
    for (const auto& e : (*listed)["events"]) out += " " + e["id"].get<std::string>();
    return out;
  };
  // An event matches when its days overlap the range. Both edge and long begin in February but
  // reach into March, and they come first because the order is by start date.
  EXPECT_EQ(ids("2025-03-01", "2025-03-31", std::nullopt, std::nullopt), "5: edge long allday tie timed");
  // The limit cuts the list but not the count.
  EXPECT_EQ(ids("2025-03-01", "2025-03-31", std::nullopt, std::nullopt, 2), "5: edge long");
  // The last day of an event counts as part of it: long ends on this day, while edge ended the day
  // before.
  EXPECT_EQ(ids("2025-03-02", "2025-03-02", std::nullopt, std::nullopt), "1: long");
  EXPECT_EQ(ids("2025-03-31", "2025-03-01", std::nullopt, std::nullopt), "0:");  // from after to: no error
  // Events without a categoryId belong to the default calendar, so they are found through its id
  // and, below, through its name.
  EXPECT_EQ(ids("2025-01-01", "2025-12-31", std::nullopt, std::string("default-my-calendar")),
            "5: long allday tie timed after");
  EXPECT_EQ(ids("2025-01-01", "2025-12-31", std::nullopt, std::string("my calendar")),
            "5: long allday tie timed after");
  EXPECT_EQ(ids("2025-01-01", "2025-12-31", std::nullopt, std::string("Work")), "1: edge");
  // Case is ignored, and both title and description are searched; the next query matches a
  // description alone.
  EXPECT_EQ(ids("2025-01-01", "2025-12-31", std::string("REVIEW"), std::nullopt), "2: allday tie");
  EXPECT_EQ(ids("2025-01-01", "2025-12-31", std::string("quarterly"), std::nullopt), "1: allday");
  // An empty query filters nothing, so the six listable events match.
  EXPECT_EQ(ids("2025-01-01", "2025-12-31", std::string(""), std::nullopt), "6: edge long allday tie timed after");
  // Three titles contain the word, but those events are left out before the search can find them.
  EXPECT_EQ(ids("2025-01-01", "2025-12-31", std::string("holiday"), std::nullopt), "0:");
  // Dates need two-digit months and days, and must exist: 30 February is refused below.
  EXPECT_EQ(ids("2025-3-01", "2025-03-31", std::nullopt, std::nullopt),
            "from must be a date as YYYY-MM-DD, got \"2025-3-01\".");
  EXPECT_EQ(ids("2025-03-01", "2025-02-30", std::nullopt, std::nullopt),
            "to must be a date as YYYY-MM-DD, got \"2025-02-30\".");
  EXPECT_EQ(ids("2025-03-01", "2025-03-31", std::nullopt, std::string("Holidays DE")),
            "No calendar \"Holidays DE\". Calendars: My Calendar, Work, Named like an id.");

  auto listed =
      calendar_list_events(data.events, data.calendars, "2025-03-01", "2025-03-31", std::nullopt, std::nullopt, 1);
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["from"], "2025-03-01");
  EXPECT_EQ((*listed)["to"], "2025-03-31");
  EXPECT_EQ((*listed)["note"], "Your own events only; public holidays are made by the page and not listed here.");
  // The first event is edge, the one stored in Work.
  EXPECT_EQ((*listed)["events"][0]["calendar"], "Work");
}

// The 250 events share one date, so neither the range nor the sort can hide a wrong count or
// order.
TEST_F(CalendarRead, ListingIsBoundedByTheLimitButCountsEveryMatch) {
  std::string events = "[";
  for (int i = 0; i < 250; ++i) {
    if (i) events += ",";
    events += event_json("e" + std::to_string(i), "Event " + std::to_string(i), "2025-05-01", "2025-05-01");
  }
  put("events", events + "]");
  CalendarData data = load();
  auto listed =
      calendar_list_events(data.events, data.calendars, "2025-05-01", "2025-05-01", std::nullopt, std::nullopt, 100);
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["matched"], 250);
  ASSERT_EQ((*listed)["events"].size(), 100u);
  EXPECT_EQ((*listed)["events"][99]["id"], "e99");  // equal dates keep stored order

  // The tool's defaults: today and 30 days on, a limit kept within 1..500.
  struct Case {
    CalendarEventsRequest request;
    std::string result;
  };
  // With today given as 2025-04-20, the default end is 30 days on, 2025-05-20. From 2024-02-15 it
  // is 2024-03-16, because that February has 29 days. A limit of 0 is raised to 1, and 1000 is
  // lowered to 500, which still shows the 250 events. Starting at 9999-12-01 the default end is
  // 9999-12-31; one day later it would need a year 10000 and fails, unless the request gives its
  // own end.
  const Case cases[] = {
      {{}, "2025-04-20..2025-05-20 100"},
      {{.from = "2025-04-10"}, "2025-04-10..2025-05-10 100"},
      {{.from = "2024-02-15"}, "2024-02-15..2024-03-16 0"},
      {{.limit = 0}, "2025-04-20..2025-05-20 1"},
      {{.limit = 1000}, "2025-04-20..2025-05-20 250"},
      {{.from = "2025-12-15", .to = "2026-01-02"}, "2025-12-15..2026-01-02 0"},
      {{.from = "soon"}, "from must be a date as YYYY-MM-DD, got \"soon\"."},
      {{.from = "soon", .to = "2025-06-01"}, "from must be a date as YYYY-MM-DD, got \"soon\"."},
      // 30 days on must still be a date the calendar can write.
      {{.from = "9999-12-01"}, "9999-12-01..9999-12-31 0"},
      {{.from = "9999-12-02"}, "Date out of range."},
      {{.from = "9999-12-25"}, "Date out of range."},
      {{.from = "9999-12-25", .to = "9999-12-31"}, "9999-12-25..9999-12-31 0"},
  };
  for (const auto& c : cases) {
    // Today is passed in, so the results don't depend on the clock.
    auto answer = calendar_events_request(data, c.request, "2025-04-20");
    std::string got = answer ? (*answer)["from"].get<std::string>() + ".." + (*answer)["to"].get<std::string>() + " " +
                                   std::to_string((*answer)["events"].size())
                             : answer.message();
    EXPECT_EQ(got, c.result);
  }
  // The real date changes from day to day, so just the length of YYYY-MM-DD is checked.
  EXPECT_EQ(calendar_today().size(), 10u);
}

TEST_F(CalendarRead, TheTwoFormsOfAnEvent) {
  put("categories", kTwoCalendars);
  // Together with the next line this makes 500 bytes but 499 characters, so cutting by bytes and
  // cutting by characters give different results.
  std::string long_text(500, 'x');
  long_text.replace(0, 2, "\u00E9");  // one two-byte character at the start
  put("events",
      "[" + event_json("a", "Done thing", "2025-03-04", "2025-03-04", R"("isCompleted":true)") + "," +
          event_json(
              "b", "Talk", "2025-03-04", "2025-03-04",
              R"("startTime":"09:00","endTime":"10:30","categoryId":"work","description":")" + long_text + "\"") +
          "," + event_json("c", "Conference", "2025-03-04", "2025-03-06", R"("startTime":"09:00","endTime":"17:00")") +
          "," + event_json("d", "Vacation", "2025-03-04", "2025-03-08", R"("startTime":"09:00","description":"")") +
          "]");
  CalendarData data = load();
  const auto& cals = data.calendars;
  // An event that is not completed has no fourth line; its text would end with the calendar.
  EXPECT_EQ(calendar_event_text(data.events[0], cals),
            "\u201CDone thing\u201D\n2025-03-04 (all day)\nCalendar: My Calendar\nDone");
  std::string b_text = calendar_event_text(data.events[1], cals);
  EXPECT_TRUE(b_text.starts_with("\u201CTalk\u201D\n2025-03-04 09:00\u201310:30\nCalendar: Work\n\u00E9x"));
  // The description is the last line of the text, so what follows the final line break is the
  // shortened description.
  std::string b_description = b_text.substr(b_text.rfind('\n') + 1);
  EXPECT_EQ(b_description.size(), 301u);  // 300 characters, the first of two bytes
  // When an event spans days, each time stands beside its own date.
  EXPECT_EQ(calendar_event_text(data.events[2], cals),
            "\u201CConference\u201D\n2025-03-04 09:00 \u2013 2025-03-06 17:00\nCalendar: My Calendar");
  // A start time without an end time is treated as all day in the text, and an empty description
  // adds no line.
  EXPECT_EQ(calendar_event_text(data.events[3], cals),
            "\u201CVacation\u201D\n2025-03-04 \u2013 2025-03-08 (all day)\nCalendar: My Calendar");

  json b = calendar_event_json(data.events[1], cals);
  // The JSON form carries the description in full; only the text form shortens it.
  EXPECT_EQ(b.dump(), R"({"all_day":false,"calendar":"Work","calendar_id":"work","completed":false,"description":")" +
                          long_text +
                          R"(","end_date":"2025-03-04","end_time":"10:30","id":"b","start_date":"2025-03-04",)"
                          R"("start_time":"09:00","title":"Talk"})");
  json d = calendar_event_json(data.events[3], cals);
  // A stored empty description is answered as null.
  EXPECT_EQ(d["description"], nullptr);
  EXPECT_EQ(d["all_day"], false);  // a start time without an end time is not all day here
  // The event names no calendar, so the answer is null although its text says My Calendar.
  EXPECT_EQ(d["calendar"], nullptr);
  EXPECT_EQ(calendar_event_json(data.events[0], cals)["completed"], true);
}

TEST_F(CalendarRead, WithoutTheApplicationOrWithAPoisonedLock) {
  auto none = calendar_db(nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.message(), "My Calendar needs the Fennowick window.");
  // An application that was given no store gets the same message as no application at all.
  App bare;
  EXPECT_EQ(calendar_db(&bare).message(), "My Calendar needs the Fennowick window.");
  ASSERT_TRUE(calendar_db(&app));

  // An exception that unwinds while the lock is held marks it as poisoned. Reading and changing
  // then fail with a message instead of working on a store left half way through something. This
  // comes last, as the store is of no use to the test afterwards.
  try {
    auto lock = db->lock();
    throw std::runtime_error("failure inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(calendar_read_task(*db).message(), "lock poisoned");
  // Complete and valid, so the refusal can only come from the lock.
  CalendarChange add{.title = "x", .start_date = "2025-01-01"};
  EXPECT_EQ(calendar_change_task(add, *db, "calendar_add_event").message(), "lock poisoned");
}

}  // namespace
}  // namespace fw::appdb
