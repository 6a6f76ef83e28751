#include "http/cookie_jar.hpp"

#include <libpsl.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>

#include "base/ascii.hpp"
#include "base/civil_date.hpp"
#include "http/url.hpp"

namespace fw::http {

namespace {

constexpr int64_t kEarliest = std::numeric_limits<int64_t>::min();

// Control characters other than tab make a cookie unusable in a header.
bool has_ctl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

const psl_ctx_t* suffix_list() {
  static const psl_ctx_t* psl = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest ? latest : psl_builtin();
  }();
  return psl;
}

bool is_public_suffix(const std::string& domain) {
  const psl_ctx_t* psl = suffix_list();
  return psl && psl_is_public_suffix(psl, domain.c_str()) != 0;
}

bool domain_match(std::string_view host, std::string_view domain, bool host_is_ip) {
  if (host == domain) return true;
  if (host_is_ip || domain.empty() || host.size() <= domain.size()) return false;
  return host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

bool path_match(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

std::string default_path(const Url& url) {
  std::string_view p = url.path();
  if (p.empty() || p.front() != '/') return "/";
  size_t last = p.rfind('/');
  if (last == 0) return "/";
  return std::string(p.substr(0, last));
}

// A view into the address, never a copy: its path may hold a secret.
std::string_view request_path(const Url& url) {
  std::string_view p = url.path();
  return p.empty() ? std::string_view("/") : p;
}

bool is_secure_scheme(std::string_view scheme) { return scheme == "https" || scheme == "wss"; }

// "1*N DIGIT" at the start of a token, then the end or a non-digit.
std::optional<int> leading_number(std::string_view token, size_t min_digits, size_t max_digits,
                                  size_t* used = nullptr) {
  size_t n = 0;
  while (n < token.size() && ascii_digit(token[n])) ++n;
  if (n < min_digits || n > max_digits) return std::nullopt;
  int value = 0;
  for (size_t i = 0; i < n; ++i) value = value * 10 + (token[i] - '0');
  if (used) *used = n;
  return value;
}

bool parse_time(std::string_view token, int& h, int& m, int& s) {
  size_t used = 0;
  auto hh = leading_number(token, 1, 2, &used);
  if (!hh || used >= token.size() || token[used] != ':') return false;
  token.remove_prefix(used + 1);
  auto mm = leading_number(token, 1, 2, &used);
  if (!mm || used >= token.size() || token[used] != ':') return false;
  token.remove_prefix(used + 1);
  auto ss = leading_number(token, 1, 2, &used);
  if (!ss) return false;
  h = *hh, m = *mm, s = *ss;
  return true;
}

bool is_date_delimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2f) || (c >= 0x3b && c <= 0x40) || (c >= 0x5b && c <= 0x60) ||
         (c >= 0x7b && c <= 0x7e);
}

int64_t saturating_add_seconds(int64_t now, int64_t seconds) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 2;
  if (seconds > (kMax - now) / 1000) return kMax;
  return now + seconds * 1000;
}

bool expired(const Cookie& c, int64_t now) { return c.expires_ms && *c.expires_ms <= now; }

}  // namespace

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<int64_t> parse_cookie_date(std::string_view text) {
  bool found_time = false, found_day = false, found_month = false, found_year = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_date_delimiter(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !is_date_delimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::string_view token = text.substr(start, i - start);
    if (token.empty()) continue;
    int h, m, s;
    if (!found_time && parse_time(token, h, m, s)) {
      found_time = true;
      hour = h, minute = m, second = s;
    } else if (auto d = leading_number(token, 1, 2); !found_day && d) {
      found_day = true;
      day = *d;
    } else if (!found_month && token.size() >= 3 &&
               std::any_of(std::begin(kMonths), std::end(kMonths),
                           [&](std::string_view mon) { return ascii_iequal(token.substr(0, 3), mon); })) {
      found_month = true;
      for (int k = 0; k < 12; ++k)
        if (ascii_iequal(token.substr(0, 3), kMonths[k])) month = k + 1;
    } else if (auto y = leading_number(token, 2, 4); !found_year && y) {
      found_year = true;
      year = *y;
    }
  }
  if (year >= 70 && year <= 99)
    year += 1900;
  else if (year >= 0 && year <= 69)
    year += 2000;
  if (!found_time || !found_day || !found_month || !found_year) return std::nullopt;
  if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int month_days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > month_days) return std::nullopt;
  int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return ((days * 24 + hour) * 60 + minute) * 60000 + second * 1000;
}

std::optional<Cookie> parse_set_cookie(std::string_view value, const Url& url, int64_t now) {
  std::string_view pair = value;
  std::string_view attributes;
  if (size_t semi = value.find(';'); semi != std::string_view::npos) {
    pair = value.substr(0, semi);
    attributes = value.substr(semi);
  }
  size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view name = trim_space_tab(pair.substr(0, eq));
  std::string_view val = trim_space_tab(pair.substr(eq + 1));
  if (name.empty() || has_ctl(name) || has_ctl(val)) return std::nullopt;

  std::optional<int64_t> expires, max_age;
  std::optional<std::string> domain_attr, path_attr;
  bool secure = false, http_only = false;
  while (!attributes.empty()) {
    attributes.remove_prefix(1);  // the ';'
    size_t next = attributes.find(';');
    std::string_view av = attributes.substr(0, next);
    attributes = next == std::string_view::npos ? std::string_view() : attributes.substr(next);
    std::string_view attr_name = av, attr_value;
    if (size_t e = av.find('='); e != std::string_view::npos) {
      attr_name = av.substr(0, e);
      attr_value = av.substr(e + 1);
    }
    attr_name = trim_space_tab(attr_name);
    attr_value = trim_space_tab(attr_value);
    if (ascii_iequal(attr_name, "expires")) {
      if (auto t = parse_cookie_date(attr_value)) expires = *t;
    } else if (ascii_iequal(attr_name, "max-age")) {
      if (attr_value.empty() || !(ascii_digit(attr_value[0]) || attr_value[0] == '-')) continue;
      std::string_view digits = attr_value[0] == '-' ? attr_value.substr(1) : attr_value;
      if (digits.empty() || !std::all_of(digits.begin(), digits.end(), ascii_digit)) continue;
      bool negative = attr_value[0] == '-';
      int64_t delta = 0;
      for (char c : digits) {
        if (delta > std::numeric_limits<int64_t>::max() / 20) break;  // saturate
        delta = delta * 10 + (c - '0');
      }
      if (negative || delta <= 0) {
        max_age = kEarliest;
      } else {
        max_age = saturating_add_seconds(now, delta);
      }
    } else if (ascii_iequal(attr_name, "domain")) {
      if (attr_value.empty()) continue;
      if (attr_value.front() == '.') attr_value.remove_prefix(1);
      std::string d(attr_value);
      ascii_lower_in_place(d);
      domain_attr = d;
    } else if (ascii_iequal(attr_name, "path")) {
      if (attr_value.empty() || attr_value.front() != '/') {
        path_attr = default_path(url);
      } else {
        path_attr = std::string(attr_value);
      }
    } else if (ascii_iequal(attr_name, "secure")) {
      secure = true;
    } else if (ascii_iequal(attr_name, "httponly")) {
      http_only = true;
    }
  }

  Cookie cookie;
  cookie.name = std::string(name);
  cookie.value = std::string(val);
  if (max_age) {
    cookie.expires_ms = *max_age;
  } else if (expires) {
    cookie.expires_ms = *expires;
  }
  const std::string host = url.hostname();
  std::string domain = domain_attr.value_or("");
  if (!domain.empty() && is_public_suffix(domain)) {
    if (domain == host) {
      domain.clear();
    } else {
      return std::nullopt;
    }
  }
  if (!domain.empty()) {
    if (!domain_match(host, domain, url.host_is_ip())) return std::nullopt;
    cookie.host_only = false;
    cookie.domain = domain;
  } else {
    cookie.host_only = true;
    cookie.domain = host;
  }
  cookie.path = path_attr.value_or(default_path(url));
  cookie.secure = secure;
  cookie.http_only = http_only;
  cookie.created_ms = now;
  return cookie;
}

void CookieJar::store(const Url& url, const std::vector<std::string>& set_cookie_values, int64_t now) {
  if (set_cookie_values.empty()) return;
  std::vector<Cookie> parsed;
  for (const auto& v : set_cookie_values)
    if (auto c = parse_set_cookie(v, url, now)) parsed.push_back(std::move(*c));
  if (parsed.empty()) return;
  std::unique_lock lock(mutex_);
  for (auto& c : parsed) {
    auto& by_name = cookies_[c.domain][c.path];
    auto old = by_name.find(c.name);
    if (old != by_name.end()) {
      c.created_ms = old->second.created_ms;
      c.created_seq = old->second.created_seq;
      by_name.erase(old);
    } else {
      c.created_seq = next_seq_++;
    }
    if (expired(c, now)) continue;  // an expired cookie only deletes
    std::string name = c.name;
    by_name.emplace(std::move(name), std::move(c));
  }
}

std::string CookieJar::header_for(const Url& url, int64_t now) const {
  const std::string host = url.hostname();
  const std::string_view path = request_path(url);
  const bool secure = is_secure_scheme(url.scheme());
  std::vector<const Cookie*> matches;
  std::shared_lock lock(mutex_);
  for (const auto& [domain, paths] : cookies_) {
    if (!domain_match(host, domain, url.host_is_ip())) continue;
    for (const auto& [cookie_path, names] : paths) {
      if (!path_match(path, cookie_path)) continue;
      for (const auto& [name, c] : names) {
        if (expired(c, now)) continue;
        if (c.host_only && host != c.domain) continue;
        if (c.secure && !secure) continue;
        matches.push_back(&c);
      }
    }
  }
  std::stable_sort(matches.begin(), matches.end(), [](const Cookie* a, const Cookie* b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    if (a->created_ms != b->created_ms) return a->created_ms < b->created_ms;
    return a->created_seq < b->created_seq;
  });
  std::string header;
  for (const Cookie* c : matches) {
    if (!header.empty()) header += "; ";
    header += c->name;
    header += '=';
    header += c->value;
  }
  return header;
}

std::vector<Cookie> CookieJar::list(int64_t now) const {
  std::vector<Cookie> out;
  std::shared_lock lock(mutex_);
  for (const auto& [domain, paths] : cookies_)
    for (const auto& [path, names] : paths)
      for (const auto& [name, c] : names)
        if (!expired(c, now)) out.push_back(c);
  return out;
}

size_t CookieJar::count_unexpired(int64_t now) const {
  size_t n = 0;
  for (const auto& [domain, paths] : cookies_)
    for (const auto& [path, names] : paths)
      for (const auto& [name, c] : names) n += expired(c, now) ? 0 : 1;
  return n;
}

size_t CookieJar::remove(const std::optional<std::string>& domain, const std::optional<std::string>& path,
                         const std::optional<std::string>& name, int64_t now) {
  std::unique_lock lock(mutex_);
  const size_t before = count_unexpired(now);
  if (!domain) {
    cookies_.clear();
  } else if (auto d = cookies_.find(*domain); d != cookies_.end()) {
    for (auto p = d->second.begin(); p != d->second.end();) {
      if (!path || p->first == *path) {
        for (auto c = p->second.begin(); c != p->second.end();) {
          if ((!name || c->first == *name) && !expired(c->second, now)) {
            c = p->second.erase(c);
          } else {
            ++c;
          }
        }
      }
      p = p->second.empty() ? d->second.erase(p) : std::next(p);
    }
    if (d->second.empty()) cookies_.erase(d);
  }
  return before - count_unexpired(now);
}

}  // namespace fw::http
