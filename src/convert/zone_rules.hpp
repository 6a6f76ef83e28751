#pragma once
// Time zones of the system's zone data read from their files: the
// transitions they list, and after the last one the rule of the file's
// closing POSIX TZ string, so that daylight saving goes on past the years
// the file lists (2037 as a rule).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/timezone.hpp"

namespace fw::convert {

// A rule of a POSIX TZ string ("CET-1CEST,M3.5.0,M10.5.0/3"): a standard
// offset and, optionally, a daylight-saving offset with its yearly start
// and end.
struct PosixZoneRule {
  struct Date {
    char kind = 'M';  // 'J' day 1-365 without 29 February, 'D' day 0-365, 'M' month.week.weekday
    int month = 0, week = 0, weekday = 0, day = 0;
    int32_t time = 7200;  // seconds after local midnight; may be negative or past a day
  };
  int32_t standard = 0;  // offset from UTC in seconds, east positive
  bool has_dst = false;
  int32_t dst = 0;
  Date start, end;

  static std::optional<PosixZoneRule> parse(std::string_view text);
  int32_t offset_at(int64_t utc_seconds) const;
};

// The zone of the zone-data file bytes `tzif`, or null when they are no
// such file.
std::shared_ptr<const columnar::TimeZone> zone_from_tzif(std::string_view tzif);

// The zone named `name` ("America/Los_Angeles") from the system's zone data
// ($TZDIR or /usr/share/zoneinfo); fixed offsets and names without a file
// as `columnar::TimeZone::find` has them. Null when unknown. Cached.
std::shared_ptr<const columnar::TimeZone> find_zone(std::string_view name);

}  // namespace fw::convert
