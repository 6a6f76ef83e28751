/*
 * Answers what offset from UTC a named time zone has at an instant or at a wall time. find_zone
 * reads the zone's TZif file once and caches the result; zone_from_tzif checks the bytes and
 * builds a FileZone from the transitions and the POSIX rule in the footer. FileZone looks up the
 * transition table and, from the last transition on, asks PosixZoneRule, which works out the
 * changes of any year. Offsets are seconds east of UTC throughout, although the POSIX text counts
 * them west.
 */
#include "convert/zone_rules.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include "base/civil_date.hpp"
#include "columnar/display.hpp"

namespace fw::convert {

namespace {

namespace col = fw::columnar;

constexpr int64_t kDay = 86400;

// Rounds down where plain division rounds toward zero: the second before 1970 gives -1 / 86400 =
// -1, the day before the epoch.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool digit(char c) { return c >= '0' && c <= '9'; }

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool done() const { return at_ >= s_.size(); }
  char peek() const { return done() ? '\0' : s_[at_]; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }
  // A zone abbreviation: three or more letters, or "<…>" quoted.
  bool name() {
    if (eat('<')) {
      const size_t close = s_.find('>', at_);
      if (close == std::string_view::npos) return false;
      at_ = close + 1;
      return true;
    }
    const size_t from = at_;
    while (!done() && ((peek() >= 'A' && peek() <= 'Z') || (peek() >= 'a' && peek() <= 'z'))) ++at_;
    return at_ - from >= 3;
  }
  bool number(int& out, int most_digits) {
    if (!digit(peek())) return false;
    out = 0;
    for (int n = 0; n < most_digits && digit(peek()); ++n) out = out * 10 + (s_[at_++] - '0');
    return true;
  }
  // [+-]hh[:mm[:ss]] in seconds; hours up to 167.
  bool clock(int32_t& out) {
    // A plus sign is consumed and changes nothing: "5:30" and "+5:30" both give 19800, "-3" gives
    // -10800.
    const int sign = eat('-') ? -1 : (eat('+'), 1);
    int h = 0, m = 0, sec = 0;
    if (!number(h, 3) || h > 167) return false;
    if (eat(':')) {
      if (!number(m, 2) || m > 59) return false;
      if (eat(':') && (!number(sec, 2) || sec > 59)) return false;
    }
    out = sign * (h * 3600 + m * 60 + sec);
    return true;
  }
  // Three forms: "M3.2.0" is month, week and weekday, with 0 for Sunday and week 5 for the last;
  // "J60" counts from 1 and ignores February 29; a bare number counts from 0 and includes it.
  bool date(PosixZoneRule::Date& d) {
    if (eat('M')) {
      d.kind = 'M';
      if (!number(d.month, 2) || !eat('.') || !number(d.week, 1) || !eat('.') || !number(d.weekday, 1)) return false;
      if (d.month < 1 || d.month > 12 || d.week < 1 || d.week > 5 || d.weekday > 6) return false;
    } else if (eat('J')) {
      d.kind = 'J';
      if (!number(d.day, 3) || d.day < 1 || d.day > 365) return false;
    } else {
      d.kind = 'D';
      if (!number(d.day, 3) || d.day > 365) return false;
    }
    // The change happens at 02:00 unless "/time" follows.
    d.time = 7200;
    return !eat('/') || clock(d.time);
  }

 private:
  std::string_view s_;
  size_t at_ = 0;
};

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Local seconds of the transition `d` in year `y`.
int64_t local_transition(const PosixZoneRule::Date& d, int64_t y) {
  static constexpr unsigned kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int64_t day = 0;
  if (d.kind == 'J') {
    // Day 60 is March 1 in every year, so in a leap year it and later days move one past February
    // 29.
    day = days_from_civil(y, 1, 1) + d.day - 1 + (leap(y) && d.day >= 60 ? 1 : 0);
  } else if (d.kind == 'D') {
    day = days_from_civil(y, 1, 1) + d.day;
  } else {
    const int64_t first = days_from_civil(y, static_cast<unsigned>(d.month), 1);
    const int64_t weekday_of_first = ((first + 4) % 7 + 7) % 7;  // 1970-01-01 was a Thursday
    // For M10.5.0 in 2024, October 1 is a Tuesday, so the first Sunday is the 6th; four weeks on
    // is November 3, which the loop below pulls back to October 27.
    day = first + ((d.weekday - weekday_of_first) % 7 + 7) % 7 + 7 * (d.week - 1);
    const int64_t length = kMonthDays[d.month - 1] + (d.month == 2 && leap(y) ? 1 : 0);
    while (day >= first + length) day -= 7;
  }
  return day * kDay + d.time;
}

class FileZone : public col::TimeZone {
 public:
  FileZone(std::vector<int64_t> times, std::vector<int32_t> offsets, int32_t initial, std::optional<PosixZoneRule> rule)
      : times_(std::move(times)), offsets_(std::move(offsets)), initial_(initial), rule_(std::move(rule)) {}

  int32_t offset_at(int64_t utc) const override {
    // The rule takes over at the last transition itself; without a rule, the last offset in the
    // table holds for good.
    if (rule_ && (times_.empty() || utc >= times_.back())) return rule_->offset_at(utc);
    if (times_.empty() || utc < times_.front()) return initial_;
    const auto after = std::upper_bound(times_.begin(), times_.end(), utc);
    // upper_bound finds the first transition after `utc`, so the one before it applies, including
    // at its exact second.
    return offsets_[static_cast<size_t>(after - times_.begin()) - 1];
  }

  int32_t offset_of_local(int64_t local) const override {
    // The offsets in force around that wall time; of those that give it
    // back, the larger is the earlier instant.
    const int32_t candidates[] = {offset_at(local - kDay), offset_at(local), offset_at(local + kDay)};
    // When New York springs forward, 02:30 does not exist: -18000 leads to an instant with -14400
    // and the reverse, so neither gives itself back and the offset of the day before is used.
    std::optional<int32_t> best;
    for (int32_t o : candidates)
      if (offset_at(local - o) == o && (!best || o > *best)) best = o;
    // A wall time that a change skips: the offset before the change.
    return best ? *best : candidates[0];
  }

 private:
  std::vector<int64_t> times_;    // transitions, ascending
  std::vector<int32_t> offsets_;  // offset from each transition on
  int32_t initial_;
  std::optional<PosixZoneRule> rule_;
};

uint32_t be32(const unsigned char* p) { return (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
int64_t be64(const unsigned char* p) { return static_cast<int64_t>((uint64_t{be32(p)} << 32) | be32(p + 4)); }

}  // namespace

std::optional<PosixZoneRule> PosixZoneRule::parse(std::string_view text) {
  Cursor c(text);
  PosixZoneRule r;
  int32_t west = 0;
  if (!c.name() || !c.clock(west)) return std::nullopt;
  // POSIX counts west as positive: "EST5" reads 18000 and becomes -18000.
  r.standard = -west;
  if (c.done()) return r;
  if (!c.name()) return std::nullopt;
  r.has_dst = true;
  r.dst = r.standard + 3600;
  if (digit(c.peek()) || c.peek() == '+' || c.peek() == '-') {
    if (!c.clock(west)) return std::nullopt;
    r.dst = -west;
  }
  if (c.done()) {
    // No dates: the rule POSIX takes as the default.
    r.start = {'M', 3, 2, 0, 0, 7200};
    r.end = {'M', 11, 1, 0, 0, 7200};
    return r;
  }
  if (!c.eat(',') || !c.date(r.start) || !c.eat(',') || !c.date(r.end) || !c.done()) return std::nullopt;
  return r;
}

int32_t PosixZoneRule::offset_at(int64_t utc) const {
  if (!has_dst) return standard;
  const int64_t year = civil_from_days(floor_div(utc + standard, kDay)).year;
  // The start is given on standard time, the end on daylight-saving time.
  const int64_t begins = local_transition(start, year) - standard;
  const int64_t ends = local_transition(end, year) - dst;
  // Where daylight-saving time runs over New Year, the start falls later in the year than the end,
  // so standard time is the stretch between end and start.
  const bool in_dst = begins < ends ? (utc >= begins && utc < ends) : !(utc >= ends && utc < begins);
  return in_dst ? dst : standard;
}

std::shared_ptr<const col::TimeZone> zone_from_tzif(std::string_view tzif) {
  const auto* b = reinterpret_cast<const unsigned char*>(tzif.data());
  struct Counts {
    uint64_t isut, isstd, leap, time, type, chars;
  };
  auto counts = [&](size_t at, Counts& n) {
    if (at + 44 > tzif.size() || tzif.substr(at, 4) != "TZif") return false;
    const unsigned char* p = b + at + 20;
    n = {be32(p), be32(p + 4), be32(p + 8), be32(p + 12), be32(p + 16), be32(p + 20)};
    // These bounds keep the size sums small. One type is required because `initial` reads the
    // first, and 256 is all that a one-byte index can reach.
    return n.type >= 1 && n.time < (1u << 20) && n.type <= 256 && n.chars < (1u << 20) && n.leap < (1u << 20) &&
           n.isut <= n.type && n.isstd <= n.type;
  };
  Counts n;
  if (!counts(0, n)) return nullptr;
  const char version = tzif[4];
  size_t at = 44;
  size_t time_size = 4;
  if (version >= '2') {
    // Later versions repeat the data with 8-byte times, so the 4-byte block is stepped over: 2
    // times, 2 types and 8 characters alone take 10 + 12 + 8 = 30 bytes, putting the second header
    // at 74.
    at += n.time * 5 + n.type * 6 + n.chars + n.leap * 8 + n.isstd + n.isut;
    if (!counts(at, n)) return nullptr;
    at += 44;
    time_size = 8;
  }
  const uint64_t block = n.time * (time_size + 1) + n.type * 6 + n.chars + n.leap * (time_size + 4) + n.isstd + n.isut;
  if (at + block > tzif.size()) return nullptr;
  std::vector<int64_t> times(n.time);
  for (size_t k = 0; k < n.time; ++k) {
    const unsigned char* p = b + at + k * time_size;
    times[k] = time_size == 8 ? be64(p) : static_cast<int32_t>(be32(p));
    // The binary search in offset_at relies on strictly ascending times.
    if (k > 0 && times[k] <= times[k - 1]) return nullptr;
  }
  const unsigned char* indices = b + at + n.time * time_size;
  const unsigned char* types = indices + n.time;
  std::vector<int32_t> offsets(n.time);
  for (size_t k = 0; k < n.time; ++k) {
    if (indices[k] >= n.type) return nullptr;
    // A type record is 6 bytes and starts with its offset; the other two bytes are not needed
    // here.
    offsets[k] = static_cast<int32_t>(be32(types + 6 * indices[k]));
  }
  const int32_t initial = static_cast<int32_t>(be32(types));
  std::optional<PosixZoneRule> rule;
  if (version >= '2') {
    // "\n" rule "\n" after the data; an empty rule says nothing.
    const size_t footer = at + block;
    if (footer < tzif.size() && tzif[footer] == '\n') {
      const size_t close = tzif.find('\n', footer + 1);
      if (close != std::string_view::npos && close > footer + 1) {
        rule = PosixZoneRule::parse(tzif.substr(footer + 1, close - footer - 1));
        // A footer that does not parse rejects the whole file, and find_zone then falls back to
        // col::TimeZone::find.
        if (!rule) return nullptr;
      }
    }
  }
  return std::make_shared<FileZone>(std::move(times), std::move(offsets), initial, std::move(rule));
}

std::shared_ptr<const col::TimeZone> find_zone(std::string_view name) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const col::TimeZone>, std::less<>> cache;
  std::lock_guard lock(mutex);
  if (auto it = cache.find(name); it != cache.end()) return it->second;
  std::shared_ptr<const col::TimeZone> zone;
  // Only a plain relative name within the zone data's folder.
  bool plain = !name.empty() && name.front() != '/' && name.find("..") == std::string_view::npos;
  for (char ch : name)
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || digit(ch) || ch == '/' || ch == '_' || ch == '-' ||
          ch == '+'))
      plain = false;
  if (plain && name != "UTC" && name != "GMT") {
    const char* dir = std::getenv("TZDIR");
    const std::string path = std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + std::string(name);
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    char buffer[8192];
    while (in && bytes.size() < (1u << 20)) {
      in.read(buffer, sizeof buffer);
      bytes.append(buffer, static_cast<size_t>(in.gcount()));
    }
    if (!bytes.empty()) zone = zone_from_tzif(bytes);
  }
  if (!zone) zone = col::TimeZone::find(name);
  // A failed lookup is cached as null as well, so an unknown name does not touch the disk again.
  cache.emplace(std::string(name), zone);
  return zone;
}

}  // namespace fw::convert
