/*
 * Turns a time-zone text into an object that gives the offset at a UTC instant or for a local wall
 * time. TimeZone::find tries the UTC spellings, then parse_utc_offset, then the zone database, and
 * keeps the outcome in a map guarded by a mutex. Fixed offsets answer with a stored number; named
 * zones ask the date library at each call.
 */
#include "columnar/timezone.hpp"

#include <date/tz.h>

#include <chrono>
#include <map>
#include <mutex>

namespace fw::columnar {

namespace {

class FixedZone : public TimeZone {
 public:
  explicit FixedZone(int32_t offset) : offset_(offset) {}
  int32_t offset_at(int64_t) const override { return offset_; }
  int32_t offset_of_local(int64_t) const override { return offset_; }

 private:
  int32_t offset_;
};

class NamedZone : public TimeZone {
 public:
  explicit NamedZone(const date::time_zone* zone) : zone_(zone) {}
  int32_t offset_at(int64_t utc) const override {
    try {
      auto info = zone_->get_info(date::sys_seconds{std::chrono::seconds{utc}});
      return static_cast<int32_t>(info.offset.count());
    } catch (...) {
      // A failed lookup reads as offset 0, so callers get no sign of the error.
      return 0;
    }
  }
  // `first` describes the period before a transition, so an ambiguous time resolves to its earlier
  // instant, and a time skipped by a jump forward takes the offset in force before the jump.
  int32_t offset_of_local(int64_t local) const override {
    try {
      auto info = zone_->get_info(date::local_seconds{std::chrono::seconds{local}});
      if (info.result == date::local_info::nonexistent) return static_cast<int32_t>(info.first.offset.count());
      return static_cast<int32_t>(info.first.offset.count());
    } catch (...) {
      return 0;
    }
  }

 private:
  const date::time_zone* zone_;
};

bool two_digits(std::string_view s, int* v) {
  if (s.size() != 2 || s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9') return false;
  *v = (s[0] - '0') * 10 + (s[1] - '0');
  return true;
}

}  // namespace

// `out` is written on success and left alone on failure. "-0330" gives sign -1, h 3 and m 30, so
// -(10800 + 1800) = -12600.
bool parse_utc_offset(std::string_view t, int32_t* out) {
  if (t == "Z" || t == "z") {
    *out = 0;
    return true;
  }
  if (t.size() < 3 || (t[0] != '+' && t[0] != '-')) return false;
  int sign = t[0] == '-' ? -1 : 1;
  std::string_view rest = t.substr(1);
  int h = 0, m = 0;
  if (rest.size() == 2) {
    if (!two_digits(rest, &h)) return false;
  } else if (rest.size() == 4) {
    if (!two_digits(rest.substr(0, 2), &h) || !two_digits(rest.substr(2), &m)) return false;
  } else if (rest.size() == 5 && rest[2] == ':') {
    if (!two_digits(rest.substr(0, 2), &h) || !two_digits(rest.substr(3), &m)) return false;
  } else {
    return false;
  }
  if (h > 23 || m > 59) return false;
  *out = sign * (h * 3600 + m * 60);
  return true;
}

void append_utc_offset(int32_t offset, std::string& out) {
  out.push_back(offset < 0 ? '-' : '+');
  // The sign is already written, so the digits come from the magnitude: 19800 gives h 5 and m 330
  // % 60 = 30, "+05:30". Seconds below a full minute are dropped.
  int32_t a = offset < 0 ? -offset : offset;
  int h = a / 3600, m = (a / 60) % 60;
  out.push_back(static_cast<char>('0' + h / 10));
  out.push_back(static_cast<char>('0' + h % 10));
  out.push_back(':');
  out.push_back(static_cast<char>('0' + m / 10));
  out.push_back(static_cast<char>('0' + m % 10));
}

std::shared_ptr<const TimeZone> TimeZone::find(std::string_view name) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const TimeZone>, std::less<>> cache;
  std::lock_guard lock(mutex);
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  std::shared_ptr<const TimeZone> zone;
  int32_t offset = 0;
  if (name == "UTC" || name == "utc" || name == "Etc/UTC" || name == "GMT") {
    zone = std::make_shared<FixedZone>(0);
  } else if (parse_utc_offset(name, &offset)) {
    zone = std::make_shared<FixedZone>(offset);
  } else {
    try {
      zone = std::make_shared<NamedZone>(date::locate_zone(std::string(name)));
    } catch (...) {
      zone = nullptr;
    }
  }
  // A null zone is stored too, so an unknown name is looked up once and stays unknown for the run.
  cache.emplace(std::string(name), zone);
  return zone;
}

}  // namespace fw::columnar
