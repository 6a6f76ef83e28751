/*
 * Decodes JSON Web Tokens and works out the ranges of IPv4 and IPv6 networks, from text alone. A
 * token is trimmed, split at its dots and its first two parts decoded to JSON, from which the time
 * claims are turned into dates. A network is split at its slash, the address parsed to an integer,
 * and masks and bounds derived by bit operations before being turned back into text. The
 * arithmetic helpers trust their prefix argument, so the range checks in cidr_summary must run
 * before them. Nothing is kept between calls; only the expiry answer depends on the clock.
 */
#include "mcp/tools/helper_tools.hpp"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <optional>

#include "app/json_reader.hpp"
#include "base/civil_date.hpp"
#include "base/utf8.hpp"
#include "mcp/activity_log.hpp"
#include "mcp/base64url.hpp"
#include "mcp/params/helper_args.hpp"
#include "mcp/tools/call.hpp"
#include "mcp/tools/catalog.hpp"
#include "mcp/tools/result_text.hpp"

namespace fw::mcp {

using nlohmann::json;

namespace {

// ---- dates ------------------------------------------------------------------

// Years a calendar date can hold; instants outside are no representable date.
constexpr int64_t kMinYear = -262144;
constexpr int64_t kMaxYear = 262143;

// RFC 3339 in UTC with "+00:00" and no fraction, or nothing when the
// instant is no representable date.
std::optional<std::string> rfc3339_utc(int64_t seconds) {
  // C++ division rounds toward zero, so instants before 1970 need the correction below. For -1 it
  // gives day 0 and rest -1, which become day -1 and 86399, that is 1969-12-31T23:59:59.
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  CivilDate date = civil_from_days(days);
  if (date.year < kMinYear || date.year > kMaxYear) return std::nullopt;
  char year[24];
  // Years outside four digits carry a sign so that the text stays unambiguous: 12345 gives
  // "+12345" and -5 gives "-0005". The width of 5 in that format includes the sign.
  if (date.year >= 0 && date.year <= 9999)
    std::snprintf(year, sizeof year, "%04" PRId64, date.year);
  else
    std::snprintf(year, sizeof year, "%+05" PRId64, date.year);
  char out[64];
  std::snprintf(out, sizeof out, "%s-%02u-%02uT%02d:%02d:%02d+00:00", year, date.month, date.day,
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return std::string(out);
}

// A member that is an integer within the signed 64-bit range.
std::optional<int64_t> i64_member(const json& object, const char* key) {
  // A token part may hold any JSON value, such as an array or a string; those simply have no
  // members here.
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // Must come before the signed test, because is_number_integer is also true for unsigned values,
  // and a number above 2^63-1 would then turn negative. Fractions and numbers written with an
  // exponent match neither test and count as absent.
  if (it->is_number_unsigned()) {
    uint64_t u = it->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return std::nullopt;
}

// ---- addresses --------------------------------------------------------------

std::string ipv4_text(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) + "." +
         std::to_string(a & 255);
}

using Ipv6 = unsigned __int128;

// The bytes are in network order, so the first one ends up in the highest bits.
Ipv6 ipv6_from_bytes(const unsigned char* b) {
  Ipv6 v = 0;
  for (int i = 0; i < 16; ++i) v = (v << 8) | b[i];
  return v;
}

// The compressed text form: lowercase, no leading zeros, the longest run of
// two or more zero groups (the first of equal runs) as "::", and IPv4-mapped
// addresses with their IPv4 part in dotted decimal.
std::string ipv6_text(Ipv6 v) {
  std::array<uint16_t, 8> groups;
  // Group 0 is the top 16 bits (shift 112) and group 7 the lowest (shift 0).
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(v >> (112 - 16 * i));
  bool mapped =
      groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0 && groups[5] == 0xFFFF;
  if (mapped) return "::ffff:" + ipv4_text(static_cast<uint32_t>(v & 0xFFFFFFFFu));
  int best_start = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // The strict comparison is what keeps the first of two equally long runs.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  // A single zero group is written as "0" and not shortened.
  if (best_len < 2) best_start = -1;
  std::string out;
  char hex[8];
  // For 2001:db8:0:0:0:0:0:1 the run starts at 2 with length 5. After "2001:db8" the loop writes
  // "::", moves i to 6, and the loop step takes it to 7, where "1" completes "2001:db8::1".
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    // "::" already ends in a colon, so the group after it must not add another.
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(hex, sizeof hex, "%x", groups[i]);
    out += hex;
  }
  return out;
}

// The standard number formatting does not cover 128-bit integers, so digits are taken from the low
// end and put in front. Zero needs its own answer because the loop would leave the text empty.
std::string u128_decimal(Ipv6 v) {
  if (v == 0) return "0";
  std::string digits;
  while (v > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return digits;
}

// The prefix length: digits with an optional leading "+", within 32 bits.
std::optional<uint32_t> parse_prefix(std::string_view text) {
  // std::from_chars does not accept a plus sign, so one is removed here; "++24" still fails.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text such as "24x", and the error code covers values beyond 32
  // bits. Whether the number suits the address family is left to cidr_summary.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

json ipv4_summary(uint32_t address, uint32_t prefix) {
  // Shifting a 32-bit value by 32 is undefined, so /0 gets its mask directly.
  const uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
  const uint32_t network = address & mask;
  const uint32_t broadcast = network | ~mask;
  // 64 bits are needed because /0 holds 2^32 addresses, one more than 32 bits can express.
  const uint64_t addresses = uint64_t{1} << (32 - prefix);
  json out;
  out["network"] = ipv4_text(network) + "/" + std::to_string(prefix);
  out["netmask"] = ipv4_text(mask);
  out["wildcard"] = ipv4_text(~mask);
  out["broadcast"] = ipv4_text(broadcast);
  // A /31 uses both of its addresses as hosts and a /32 is a single host, so neither sets aside a
  // network or broadcast address. The three host fields must agree on these two cases.
  out["first_host"] = ipv4_text(prefix >= 31 ? network : network + 1);
  out["last_host"] = ipv4_text(prefix == 32 ? network : prefix == 31 ? broadcast : broadcast - 1);
  out["addresses"] = addresses;
  out["usable_hosts"] = prefix == 32 ? 1 : prefix == 31 ? 2 : addresses - 2;
  out["input_was_network_address"] = address == network;
  return out;
}

json ipv6_summary(Ipv6 address, uint32_t prefix) {
  const Ipv6 all = ~Ipv6{0};
  // The same special case as for IPv4: a shift by the full 128 bits is undefined.
  const Ipv6 mask = prefix == 0 ? 0 : all << (128 - prefix);
  const Ipv6 network = address & mask;
  const Ipv6 last = network | ~mask;
  json out;
  out["network"] = ipv6_text(network) + "/" + std::to_string(prefix);
  out["first_address"] = ipv6_text(network);
  out["last_address"] = ipv6_text(last);
  // Sent as text, since most counts exceed a 64-bit number: a /64 gives "18446744073709551616".
  // For /0 the count 2^128 does not even fit in Ipv6, hence the fixed text.
  out["addresses"] = prefix == 0 ? std::string("2^128") : u128_decimal(Ipv6{1} << (128 - prefix));
  return out;
}

}  // namespace

// Trailing "=" is dropped first, so padded and unpadded parts decode alike. Nesting is checked on
// the decoded bytes before the parser builds a tree from them, and a parser exception is turned
// into a failed Result so that callers have a single way to handle errors.
Result<json> decode_jwt_part(std::string_view part) {
  while (!part.empty() && part.back() == '=') part.remove_suffix(1);
  auto bytes = base64url_decode(part);
  if (!bytes) return fail("Not Base64url: " + bytes.message());
  if (auto problem = fw::json::nesting_problem(*bytes)) return fail("Not JSON: " + *problem);
  try {
    return json::parse(*bytes);
  } catch (const json::exception& e) {
    return fail("Not JSON: " + fw::json::plain_parse_failure(e.what()) + ". Check that the whole token was copied.");
  }
}

Result<json> decode_jwt_text(std::string_view text) {
  text = trim_unicode_white_space(text);
  std::array<std::string_view, 3> parts;
  size_t count = 0;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    std::string_view segment = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // This test must stand before the store, as it keeps a fourth segment from being written past
    // the end of the array. "a.b.c.d" stops here, while "a.b" leaves the loop with a count of 2
    // and fails below.
    if (count == 3) return fail("A JWT has three dot-separated parts.");
    parts[count++] = segment;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count != 3) return fail("A JWT has three dot-separated parts.");
  // Only the first two parts are decoded; the third, the signature, merely has to be present.
  FW_TRY(json header, decode_jwt_part(parts[0]));
  FW_TRY(json payload, decode_jwt_part(parts[1]));

  json times = json::object();
  for (const char* key : {"exp", "iat", "nbf"}) {
    // A claim that is missing, not an integer or outside the representable years is left out of
    // times, while the payload still shows it as it came.
    if (auto seconds = i64_member(payload, key)) {
      if (auto date = rfc3339_utc(*seconds)) times[key] = *date;
    }
  }
  // Stays null when there is no usable exp, which tells "no expiry known" apart from "not
  // expired".
  json expired = nullptr;
  if (auto exp = i64_member(payload, "exp")) {
    const int64_t now = static_cast<int64_t>(now_unix_ms() / 1000);
    expired = *exp < now;
  }
  json out;
  out["header"] = std::move(header);
  // The payload may be moved only now, after the time claims and exp have been read from it.
  out["payload"] = std::move(payload);
  out["times"] = std::move(times);
  out["expired"] = std::move(expired);
  out["signature_verified"] = false;
  out["note"] = "Decoded only; the signature was not checked.";
  return out;
}

Result<json> cidr_summary(std::string_view text) {
  text = trim_unicode_white_space(text);
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return fail("Expected address/prefix, e.g. 10.0.0.0/16.");
  auto prefix = parse_prefix(text.substr(slash + 1));
  if (!prefix) return fail("The prefix length is not a number.");
  // inet_pton needs a null-terminated string, which a string_view does not promise.
  std::string address(text.substr(0, slash));
  unsigned char bytes[16];
  if (address.find(':') == std::string::npos) {
    if (inet_pton(AF_INET, address.c_str(), bytes) != 1) return fail("invalid IP address syntax");
    // Has to come before the summary, where 32 - prefix would wrap around for anything larger.
    if (*prefix > 32) return fail("An IPv4 prefix is 0\u201332.");
    // Each byte is widened to unsigned before shifting, because a first octet of 128 or more would
    // overflow a signed int at 24 bits.
    uint32_t v4 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
    return ipv4_summary(v4, *prefix);
  }
  if (inet_pton(AF_INET6, address.c_str(), bytes) != 1) return fail("invalid IP address syntax");
  if (*prefix > 128) return fail("An IPv6 prefix is 0\u2013128.");
  return ipv6_summary(ipv6_from_bytes(bytes), *prefix);
}

Status add_jwt_cidr_tools(ToolRouter& catalog) {
  const ToolHints read_only_local{true, std::nullopt, std::nullopt, false};

  FW_TRY(nlohmann::ordered_json text_schema, input_schema_for<TextArg>());
  catalog.add(make_tool<TextArg>(
      "decode_jwt", "Decode a JWT's header and payload, with exp/iat/nbf as dates. Does not verify the signature.",
      read_only_local, std::move(text_schema),
      // The token never reaches the activity log.
      [](const TextArg&) { return std::string(); },
      [](McpServer&, const TextArg& args) -> ToolOutcome {
        FW_TRY(json answer, decode_jwt_text(args.text));
        return result_json(answer);
      }));

  FW_TRY(nlohmann::ordered_json cidr_schema, input_schema_for<CidrArg>());
  // Unlike the token above, the network text itself serves as the call's summary.
  catalog.add(make_tool<CidrArg>(
      "cidr_info", "Network, netmask, broadcast, host range and address count for an IPv4 or IPv6 CIDR.",
      read_only_local, std::move(cidr_schema), [](const CidrArg& args) { return args.cidr; },
      [](McpServer&, const CidrArg& args) -> ToolOutcome {
        FW_TRY(json answer, cidr_summary(args.cidr));
        return result_json(answer);
      }));
  return {};
}

}  // namespace fw::mcp
