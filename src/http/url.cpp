// The WHATWG basic URL parser (without state override) and serializer.
// The state machine follows the standard's prose step by step; the input is
// handled as UTF-8 bytes, which is equivalent because every non-ASCII code
// point is either percent-encoded byte by byte or handed whole to IDNA.
#include "http/url.hpp"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "app/text.hpp"
#include "base/ascii.hpp"
#include "base/secret_names.hpp"
#include "base/utf8.hpp"

namespace fw::http {

namespace {

constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(int c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
  if (ascii_digit(c)) return c - '0';
  return ascii_lower(c) - 'a' + 10;
}

// Percent-encode sets of the standard.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7e) return true;
  switch (set) {
    case EncodeSet::C0:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}' ||
             c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' ||
             c == '^' || c == '|';
  }
  return false;
}

void encode_into(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_set(c, set)) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  } else {
    out += static_cast<char>(c);
  }
}

std::string encode(std::string_view s, EncodeSet set) {
  std::string out;
  for (unsigned char c : s) encode_into(out, c, set);
  return out;
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0a:
    case 0x0d:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c <= 0x1f || c == '%' || c == 0x7f; }

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) { return s == "." || ascii_lower(s) == "%2e"; }
bool is_double_dot(std::string_view s) {
  std::string l = ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// ---- hosts ---------------------------------------------------------------

enum class HostKind { Domain, Opaque, Ipv4, Ipv6, Empty };

struct Host {
  HostKind kind = HostKind::Domain;
  std::string text;  // serialized form
};

// The IPv4 number parser: nullopt on failure; values past 2^32 saturate.
std::optional<uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  uint64_t n = 0;
  for (char c : s) {
    int d;
    if (radix == 16) {
      if (!is_hex(c)) return std::nullopt;
      d = hex_value(c);
    } else {
      if (!ascii_digit(c)) return std::nullopt;
      d = c - '0';
      if (d >= radix) return std::nullopt;
    }
    n = n * radix + d;
    if (n > (uint64_t{1} << 40)) n = uint64_t{1} << 40;  // far past any valid address
  }
  return n;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

bool ends_in_number(std::string_view s) {
  auto parts = split(s, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return ascii_digit(c); })) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    return std::all_of(last.begin() + 2, last.end(), [](char c) { return is_hex(c); });
  }
  return false;
}

Result<Host> parse_ipv4(std::string_view s) {
  auto parts = split(s, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("invalid IPv4 address");
  uint64_t ip = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ip += numbers[i] << (8 * (3 - i));
  std::string text = std::to_string((ip >> 24) & 0xff) + "." + std::to_string((ip >> 16) & 0xff) + "." +
                     std::to_string((ip >> 8) & 0xff) + "." + std::to_string(ip & 0xff);
  return Host{HostKind::Ipv4, text};
}

Result<Host> parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  auto c = [&](size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };
  const Error bad = Error{"invalid IPv6 address"};
  if (c(p) == ':') {
    if (c(p + 1) != ':') return bad;
    p += 2;
    compress = ++piece;
  }
  while (c(p) != kEof) {
    if (piece == 8) return bad;
    if (c(p) == ':') {
      if (compress != -1) return bad;
      ++p;
      compress = ++piece;
      continue;
    }
    int value = 0, length = 0;
    while (length < 4 && is_hex(c(p))) {
      value = value * 16 + hex_value(static_cast<char>(c(p)));
      ++p;
      ++length;
    }
    if (c(p) == '.') {
      if (length == 0) return bad;
      p -= length;
      if (piece > 6) return bad;
      int numbers_seen = 0;
      while (c(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return bad;
          }
        }
        if (!ascii_digit(c(p))) return bad;
        while (ascii_digit(c(p))) {
          int number = c(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return bad;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return bad;
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad;
      break;
    } else if (c(p) == ':') {
      ++p;
      if (c(p) == kEof) return bad;
    } else if (c(p) != kEof) {
      return bad;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad;
  }
  // Serialize: compress the first longest run of two or more zero pieces.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (best == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", address[i]);
    out += buf;
    if (i != 7) out += ':';
  }
  out += ']';
  return Host{HostKind::Ipv6, out};
}

Result<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string result;
  bool needs_idna = !ascii;
  if (ascii) {
    result = ascii_lower(domain);
    for (auto label : split(result, '.'))
      if (label.size() >= 4 && label.substr(0, 4) == "xn--") needs_idna = true;
  }
  if (needs_idna) {
    char* out = nullptr;
    // UTS #46 non-transitional processing without the STD3 rules, as the
    // standard asks for hosts of special URLs.
    int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(domain.c_str()), reinterpret_cast<uint8_t**>(&out),
                            IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK) return fail("invalid international domain name");
    result = out;
    idn2_free(out);
    result = ascii_lower(result);
  }
  if (result.empty()) return fail("empty host");
  for (unsigned char c : result)
    if (forbidden_domain_char(c)) return fail("invalid domain character");
  return result;
}

Result<Host> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return fail("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) {
    for (unsigned char c : input)
      if (forbidden_host_char(c)) return fail("invalid domain character");
    return Host{HostKind::Opaque, encode(input, EncodeSet::C0)};
  }
  std::string domain = utf8_lossy(percent_decode(input));
  FW_TRY(std::string ascii, domain_to_ascii(domain));
  if (ends_in_number(ascii)) return parse_ipv4(ascii);
  return Host{HostKind::Domain, ascii};
}

// ---- the record the parser fills ------------------------------------------

struct Record {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<uint16_t> port;
  std::vector<std::string> path;
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  Record() = default;
  Record(const Record&) = default;
  Record(Record&&) = default;
  Record& operator=(const Record&) = default;
  Record& operator=(Record&&) = default;
  // The parts may carry a secret (a password, a path segment, a query).
  ~Record() {
    wipe(username);
    wipe(password);
    if (host) wipe(host->text);
    for (auto& segment : path) wipe(segment);
    if (opaque_path) wipe(*opaque_path);
    if (query) wipe(*query);
    if (fragment) wipe(*fragment);
  }

  bool special() const { return is_special_scheme(scheme); }
  void shorten_path() {
    if (scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }
};

// One run of the standard's basic URL parser over prepared input. Each state
// of the standard has its own step, which reads the code point at the
// pointer, may change state, move the pointer back ("decrease pointer by
// one") or fail; the steps share the record, the buffer and the flags.
class Reader {
 public:
  Reader(std::string input, const Record* base)
      : input_(std::move(input)), base_(base), n_(static_cast<int64_t>(input_.size())) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() {
    wipe(input_);
    wipe(buffer_);
  }

  Result<Record> run() {
    for (p_ = 0;; ++p_) {
      FW_TRY_STATUS(step(at(p_)));
      if (p_ >= n_) break;
    }
    return std::move(url_);
  }

 private:
  enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment
  };

  // The code point at `i`, or kEof past either end.
  int at(int64_t i) const { return i >= 0 && i < n_ ? static_cast<unsigned char>(input_[i]) : kEof; }
  // The standard's "remaining": the input after the pointer.
  std::string_view remaining() const {
    return p_ + 1 < n_ ? std::string_view(input_).substr(p_ + 1) : std::string_view();
  }

  Status step(int c) {
    switch (state_) {
      case State::SchemeStart:
        return scheme_start_state(c);
      case State::Scheme:
        return scheme_state(c);
      case State::NoScheme:
        return no_scheme_state(c);
      case State::SpecialRelativeOrAuthority:
        return special_relative_or_authority_state(c);
      case State::PathOrAuthority:
        return path_or_authority_state(c);
      case State::Relative:
        return relative_state(c);
      case State::RelativeSlash:
        return relative_slash_state(c);
      case State::SpecialAuthoritySlashes:
        return special_authority_slashes_state(c);
      case State::SpecialAuthorityIgnoreSlashes:
        return special_authority_ignore_slashes_state(c);
      case State::Authority:
        return authority_state(c);
      case State::Host:
        return host_state(c);
      case State::Port:
        return port_state(c);
      case State::File:
        return file_state(c);
      case State::FileSlash:
        return file_slash_state(c);
      case State::FileHost:
        return file_host_state(c);
      case State::PathStart:
        return path_start_state(c);
      case State::Path:
        return path_state(c);
      case State::OpaquePath:
        return opaque_path_state(c);
      case State::Query:
        return query_state(c);
      case State::Fragment:
        return fragment_state(c);
    }
    return {};
  }

  Status scheme_start_state(int c);
  Status scheme_state(int c);
  Status no_scheme_state(int c);
  Status special_relative_or_authority_state(int c);
  Status path_or_authority_state(int c);
  Status relative_state(int c);
  Status relative_slash_state(int c);
  Status special_authority_slashes_state(int c);
  Status special_authority_ignore_slashes_state(int c);
  Status authority_state(int c);
  Status host_state(int c);
  Status port_state(int c);
  Status file_state(int c);
  Status file_slash_state(int c);
  Status file_host_state(int c);
  Status path_start_state(int c);
  Status path_state(int c);
  Status opaque_path_state(int c);
  Status query_state(int c);
  Status fragment_state(int c);

  std::string input_;
  const Record* base_;
  const int64_t n_;
  int64_t p_ = 0;
  Record url_;
  State state_ = State::SchemeStart;
  std::string buffer_;
  bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
};

Status Reader::scheme_start_state(int c) {
  if (is_alpha(c)) {
    buffer_ += ascii_lower(static_cast<char>(c));
    state_ = State::Scheme;
  } else {
    state_ = State::NoScheme;
    --p_;
  }
  return {};
}

Status Reader::scheme_state(int c) {
  if (c != kEof && (is_alpha(c) || ascii_digit(c) || c == '+' || c == '-' || c == '.')) {
    buffer_ += ascii_lower(static_cast<char>(c));
  } else if (c == ':') {
    url_.scheme = buffer_;
    buffer_.clear();
    if (url_.scheme == "file") {
      state_ = State::File;
    } else if (url_.special() && base_ && base_->scheme == url_.scheme) {
      state_ = State::SpecialRelativeOrAuthority;
    } else if (url_.special()) {
      state_ = State::SpecialAuthoritySlashes;
    } else if (remaining().starts_with("/")) {
      state_ = State::PathOrAuthority;
      ++p_;
    } else {
      url_.opaque_path = "";
      state_ = State::OpaquePath;
    }
  } else {
    buffer_.clear();
    state_ = State::NoScheme;
    p_ = -1;
  }
  return {};
}

Status Reader::no_scheme_state(int c) {
  if (!base_) return fail("relative URL without a base");
  if (base_->opaque_path && c != '#') return fail("relative URL with a cannot-be-a-base base");
  if (base_->opaque_path && c == '#') {
    url_.scheme = base_->scheme;
    url_.opaque_path = base_->opaque_path;
    url_.query = base_->query;
    url_.fragment = "";
    state_ = State::Fragment;
  } else if (base_->scheme != "file") {
    state_ = State::Relative;
    --p_;
  } else {
    state_ = State::File;
    --p_;
  }
  return {};
}

Status Reader::special_relative_or_authority_state(int c) {
  if (c == '/' && remaining().starts_with("/")) {
    state_ = State::SpecialAuthorityIgnoreSlashes;
    ++p_;
  } else {
    state_ = State::Relative;
    --p_;
  }
  return {};
}

Status Reader::path_or_authority_state(int c) {
  if (c == '/') {
    state_ = State::Authority;
  } else {
    state_ = State::Path;
    --p_;
  }
  return {};
}

Status Reader::relative_state(int c) {
  url_.scheme = base_->scheme;
  if (c == '/') {
    state_ = State::RelativeSlash;
  } else if (url_.special() && c == '\\') {
    state_ = State::RelativeSlash;
  } else {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == '?') {
      url_.query = "";
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::Fragment;
    } else if (c != kEof) {
      url_.query.reset();
      url_.shorten_path();
      state_ = State::Path;
      --p_;
    }
  }
  return {};
}

Status Reader::relative_slash_state(int c) {
  if (url_.special() && (c == '/' || c == '\\')) {
    state_ = State::SpecialAuthorityIgnoreSlashes;
  } else if (c == '/') {
    state_ = State::Authority;
  } else {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
    state_ = State::Path;
    --p_;
  }
  return {};
}

Status Reader::special_authority_slashes_state(int c) {
  if (c == '/' && remaining().starts_with("/")) {
    state_ = State::SpecialAuthorityIgnoreSlashes;
    ++p_;
  } else {
    state_ = State::SpecialAuthorityIgnoreSlashes;
    --p_;
  }
  return {};
}

Status Reader::special_authority_ignore_slashes_state(int c) {
  if (c != '/' && c != '\\') {
    state_ = State::Authority;
    --p_;
  }
  return {};
}

Status Reader::authority_state(int c) {
  if (c == '@') {
    if (at_sign_seen_) buffer_ = "%40" + buffer_;
    at_sign_seen_ = true;
    for (unsigned char b : buffer_) {
      if (b == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      encode_into(password_token_seen_ ? url_.password : url_.username, b, EncodeSet::Userinfo);
    }
    buffer_.clear();
  } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special() && c == '\\')) {
    if (at_sign_seen_ && buffer_.empty()) return fail("empty host");
    p_ -= static_cast<int64_t>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::Host;
  } else {
    buffer_ += static_cast<char>(c);
  }
  return {};
}

Status Reader::host_state(int c) {
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) return fail("empty host");
    FW_TRY(Host host, parse_host(buffer_, !url_.special()));
    url_.host = host;
    buffer_.clear();
    state_ = State::Port;
  } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special() && c == '\\')) {
    --p_;
    if (url_.special() && buffer_.empty()) return fail("empty host");
    if (buffer_.empty()) {
      url_.host = Host{HostKind::Empty, ""};
    } else {
      FW_TRY(Host host, parse_host(buffer_, !url_.special()));
      url_.host = host;
    }
    buffer_.clear();
    state_ = State::PathStart;
  } else {
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_ += static_cast<char>(c);
  }
  return {};
}

Status Reader::port_state(int c) {
  if (ascii_digit(c)) {
    buffer_ += static_cast<char>(c);
  } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special() && c == '\\')) {
    if (!buffer_.empty()) {
      uint64_t port = 0;
      for (char d : buffer_) {
        port = port * 10 + (d - '0');
        if (port > 65535) return fail("invalid port number");
      }
      auto def = default_port(url_.scheme);
      if (def && *def == port) {
        url_.port.reset();
      } else {
        url_.port = static_cast<uint16_t>(port);
      }
      buffer_.clear();
    }
    state_ = State::PathStart;
    --p_;
  } else {
    return fail("invalid port number");
  }
  return {};
}

Status Reader::file_state(int c) {
  url_.scheme = "file";
  url_.host = Host{HostKind::Empty, ""};
  if (c == '/' || c == '\\') {
    state_ = State::FileSlash;
  } else if (base_ && base_->scheme == "file") {
    url_.host = base_->host;
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == '?') {
      url_.query = "";
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::Fragment;
    } else if (c != kEof) {
      url_.query.reset();
      if (!starts_with_windows_drive_letter(std::string_view(input_).substr(p_))) {
        url_.shorten_path();
      } else {
        url_.path.clear();
      }
      state_ = State::Path;
      --p_;
    }
  } else {
    state_ = State::Path;
    --p_;
  }
  return {};
}

Status Reader::file_slash_state(int c) {
  if (c == '/' || c == '\\') {
    state_ = State::FileHost;
  } else {
    if (base_ && base_->scheme == "file") {
      url_.host = base_->host;
      if (!starts_with_windows_drive_letter(p_ < n_ ? std::string_view(input_).substr(p_) : std::string_view()) &&
          !base_->path.empty() && is_normalized_windows_drive_letter(base_->path[0])) {
        url_.path.push_back(base_->path[0]);
      }
    }
    state_ = State::Path;
    --p_;
  }
  return {};
}

Status Reader::file_host_state(int c) {
  if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
    --p_;
    if (is_windows_drive_letter(buffer_)) {
      state_ = State::Path;
    } else if (buffer_.empty()) {
      url_.host = Host{HostKind::Empty, ""};
      state_ = State::PathStart;
    } else {
      FW_TRY(Host host, parse_host(buffer_, false));
      if (host.kind == HostKind::Domain && host.text == "localhost") host = Host{HostKind::Empty, ""};
      url_.host = host;
      buffer_.clear();
      state_ = State::PathStart;
    }
  } else {
    buffer_ += static_cast<char>(c);
  }
  return {};
}

Status Reader::path_start_state(int c) {
  if (url_.special()) {
    state_ = State::Path;
    if (c != '/' && c != '\\') --p_;
  } else if (c == '?') {
    url_.query = "";
    state_ = State::Query;
  } else if (c == '#') {
    url_.fragment = "";
    state_ = State::Fragment;
  } else if (c != kEof) {
    state_ = State::Path;
    if (c != '/') --p_;
  }
  return {};
}

Status Reader::path_state(int c) {
  if (c == kEof || c == '/' || (url_.special() && c == '\\') || c == '?' || c == '#') {
    bool slash = c == '/' || (url_.special() && c == '\\');
    if (is_double_dot(buffer_)) {
      url_.shorten_path();
      if (!slash) url_.path.emplace_back();
    } else if (is_single_dot(buffer_) && !slash) {
      url_.path.emplace_back();
    } else if (!is_single_dot(buffer_)) {
      if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
      url_.path.push_back(buffer_);
    }
    buffer_.clear();
    if (c == '?') {
      url_.query = "";
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::Fragment;
    }
  } else {
    encode_into(buffer_, static_cast<unsigned char>(c), EncodeSet::Path);
  }
  return {};
}

Status Reader::opaque_path_state(int c) {
  if (c == '?') {
    url_.query = "";
    state_ = State::Query;
  } else if (c == '#') {
    url_.fragment = "";
    state_ = State::Fragment;
  } else if (c == ' ') {
    auto rest = remaining();
    if (rest.starts_with("?") || rest.starts_with("#")) {
      *url_.opaque_path += "%20";
    } else {
      *url_.opaque_path += ' ';
    }
  } else if (c != kEof) {
    encode_into(*url_.opaque_path, static_cast<unsigned char>(c), EncodeSet::C0);
  }
  return {};
}

Status Reader::query_state(int c) {
  if (c == '#' || c == kEof) {
    *url_.query += encode(buffer_, url_.special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
    buffer_.clear();
    if (c == '#') {
      url_.fragment = "";
      state_ = State::Fragment;
    }
  } else {
    buffer_ += static_cast<char>(c);
  }
  return {};
}

Status Reader::fragment_state(int c) {
  if (c != kEof) encode_into(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
  return {};
}

}  // namespace

// Builds the record from the text, then lays it out into a Url.
class UrlParser {
 public:
  static Result<Url> parse(std::string_view raw, const Url* base_url) {
    std::optional<Record> base;
    if (base_url) base = to_record(*base_url);
    FW_TRY(Record rec, Reader(prepare(raw), base ? &*base : nullptr).run());
    return layout(rec, raw.size());
  }

 private:
  static std::string prepare(std::string_view raw) {
    size_t b = 0, e = raw.size();
    while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
    std::string out;
    out.reserve(e - b);
    for (char c : raw.substr(b, e - b))
      if (c != '\t' && c != '\n' && c != '\r') out += c;
    // The parser works on a string of scalar values: each invalid UTF-8
    // sequence becomes one U+FFFD, as a UTF-8 decoder gives it.
    std::string scalar = utf8_lossy(out);
    wipe(out);
    return scalar;
  }

  static Record to_record(const Url& u) {
    Record r;
    r.scheme = std::string(u.scheme());
    r.username = std::string(u.username());
    r.password = std::string(u.password());
    switch (u.host_kind_) {
      case Url::HostKind::None:
        break;
      case Url::HostKind::Empty:
        r.host = Host{HostKind::Empty, ""};
        break;
      case Url::HostKind::Domain:
        r.host = Host{HostKind::Domain, std::string(u.host())};
        break;
      case Url::HostKind::Opaque:
        r.host = Host{HostKind::Opaque, std::string(u.host())};
        break;
      case Url::HostKind::Ipv4:
        r.host = Host{HostKind::Ipv4, std::string(u.host())};
        break;
      case Url::HostKind::Ipv6:
        r.host = Host{HostKind::Ipv6, std::string(u.host())};
        break;
    }
    r.port = u.port_;
    if (u.opaque_path_) {
      r.opaque_path = std::string(u.path());
    } else {
      std::string_view p = u.path();
      if (!p.empty()) {
        auto segs = split(p.substr(1), '/');
        for (auto s : segs) r.path.emplace_back(s);
      }
    }
    if (auto q = u.query()) r.query = std::string(*q);
    if (auto f = u.fragment()) r.fragment = std::string(*f);
    return r;
  }

  static Result<Url> layout(const Record& r, size_t input_size = 0) {
    std::string s;
    // Laid out in one buffer that does not grow, so no shorter copy of a
    // part that may be a secret is left behind by a reallocation.
    size_t size = r.scheme.size() + r.username.size() + r.password.size() + (r.host ? r.host->text.size() : 0) + 16;
    for (const auto& segment : r.path) size += segment.size() + 1;
    if (r.opaque_path) size += r.opaque_path->size();
    if (r.query) size += r.query->size() + 1;
    if (r.fragment) size += r.fragment->size() + 1;
    s.reserve(std::max(size, input_size));
    Url u;
    s += r.scheme;
    u.scheme_end_ = static_cast<uint32_t>(s.size());
    s += ':';
    if (r.host) {
      s += "//";
      u.username_begin_ = u.username_end_ = static_cast<uint32_t>(s.size());
      if (!r.username.empty() || !r.password.empty()) {
        s += r.username;
        u.username_end_ = static_cast<uint32_t>(s.size());
        if (!r.password.empty()) {
          s += ':';
          u.password_begin_ = static_cast<uint32_t>(s.size());
          s += r.password;
          u.password_end_ = static_cast<uint32_t>(s.size());
        }
        s += '@';
      }
      u.host_begin_ = static_cast<uint32_t>(s.size());
      s += r.host->text;
      u.host_end_ = static_cast<uint32_t>(s.size());
      switch (r.host->kind) {
        case HostKind::Domain:
          u.host_kind_ = Url::HostKind::Domain;
          break;
        case HostKind::Opaque:
          u.host_kind_ = Url::HostKind::Opaque;
          break;
        case HostKind::Ipv4:
          u.host_kind_ = Url::HostKind::Ipv4;
          break;
        case HostKind::Ipv6:
          u.host_kind_ = Url::HostKind::Ipv6;
          break;
        case HostKind::Empty:
          u.host_kind_ = Url::HostKind::Empty;
          break;
      }
      if (r.port) s += ":" + std::to_string(*r.port);
    } else {
      u.username_begin_ = u.username_end_ = u.host_begin_ = u.host_end_ = static_cast<uint32_t>(s.size());
      if (!r.opaque_path && r.path.size() > 1 && r.path[0].empty()) s += "/.";
    }
    if (u.password_begin_ == 0) u.password_begin_ = u.password_end_ = u.username_end_;
    u.path_begin_ = static_cast<uint32_t>(s.size());
    if (r.opaque_path) {
      s += *r.opaque_path;
      u.opaque_path_ = true;
    } else {
      // Appended piece by piece: a joined temporary would leave a copy of a
      // segment (which may hold a secret) in freed memory.
      for (const auto& seg : r.path) {
        s += '/';
        s += seg;
      }
    }
    u.path_end_ = static_cast<uint32_t>(s.size());
    if (r.query) {
      s += '?';
      u.query_begin_ = static_cast<uint32_t>(s.size());
      s += *r.query;
    }
    if (r.fragment) {
      s += '#';
      u.fragment_begin_ = static_cast<uint32_t>(s.size());
      s += *r.fragment;
    }
    if (s.size() > 0xffffffffull) return fail("URLs more than 4 GB are not supported");
    u.port_ = r.port;
    u.href_ = std::move(s);
    return u;
  }
};

Result<Url> Url::parse(std::string_view input, const Url* base) { return UrlParser::parse(input, base); }

std::string_view Url::username() const { return part(username_begin_, username_end_); }
std::string_view Url::password() const { return part(password_begin_, password_end_); }
std::string_view Url::host() const { return part(host_begin_, host_end_); }

std::string Url::hostname() const {
  std::string_view h = host();
  if (host_kind_ == HostKind::Ipv6 && h.size() >= 2) h = h.substr(1, h.size() - 2);
  return std::string(h);
}

uint16_t Url::port_or_default() const {
  if (port_) return *port_;
  return default_port(scheme()).value_or(0);
}

std::string_view Url::path() const { return part(path_begin_, path_end_); }

std::optional<std::string_view> Url::query() const {
  if (!query_begin_) return std::nullopt;
  size_t end = fragment_begin_ ? *fragment_begin_ - 1 : href_.size();
  return part(*query_begin_, end);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_begin_) return std::nullopt;
  return part(*fragment_begin_, href_.size());
}

bool Url::is_special() const { return is_special_scheme(scheme()); }

std::string Url::without_credentials() const {
  if (username_begin_ == host_begin_) return href_;
  return href_.substr(0, username_begin_) + href_.substr(host_begin_);
}

std::string Url::redacted() const {
  std::string out = href_.substr(0, username_begin_);
  out += href_.substr(host_begin_, path_end_ - host_begin_);
  if (auto q = query()) {
    out += '?';
    bool first = true;
    for (auto pair : split(*q, '&')) {
      if (!first) out += '&';
      first = false;
      size_t eq = pair.find('=');
      std::string_view name = pair.substr(0, eq);
      if (eq != std::string_view::npos && looks_like_secret_name(percent_decode(name))) {
        out += name;
        out += "=REDACTED";
      } else {
        out += pair;
      }
    }
  }
  return out;
}

bool Url::same_origin(const Url& other) const {
  return scheme() == other.scheme() && host() == other.host() && port_or_default() == other.port_or_default();
}

Result<Url> validate_http_url(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) return fail("Invalid URL: " + url.message());
  if (url->scheme() != "http" && url->scheme() != "https")
    return fail("Unsupported URL scheme: " + std::string(url->scheme()));
  return url;
}

bool starts_with_scheme(std::string_view text) {
  if (text.empty() || !is_alpha(static_cast<unsigned char>(text[0]))) return false;
  size_t i = 1;
  while (i < text.size() && (is_alpha(static_cast<unsigned char>(text[i])) || ascii_digit(text[i]) || text[i] == '+' ||
                             text[i] == '-' || text[i] == '.'))
    ++i;
  return text.substr(i).starts_with("://");
}

std::string with_default_scheme(std::string_view text, std::string_view scheme) {
  if (starts_with_scheme(text)) return std::string(text);
  return std::string(scheme) + "://" + std::string(text);
}

AuthoritySpan authority_span(std::string_view text) {
  const bool scheme = starts_with_scheme(text);
  AuthoritySpan span;
  span.begin = scheme ? text.find("://") + 3 : 0;
  span.host_begin = span.begin;
  auto url = Url::parse(with_default_scheme(text, "http"));
  std::string_view rest = text.substr(span.begin);
  if (url) {
    // Text the reader takes ends its authority at the first "/", "?" or "#"
    // (or "\\" in a special URL), and its user info at the last '@' before that.
    std::string_view authority = rest.substr(0, rest.find_first_of(url->is_special() ? "/?#\\" : "/?#"));
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) span.host_begin = span.begin + at + 1;
    return span;
  }
  // Text the reader refuses has no user info it could name, so anything up to
  // its last '@' may be a password: none of it is shown.
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) span.host_begin = span.begin + at + 1;
  return span;
}

std::string strip_url_userinfo(std::string_view url) {
  AuthoritySpan span = authority_span(url);
  return std::string(url.substr(0, span.begin)) + std::string(url.substr(span.host_begin));
}

std::string http_host_text(std::string_view url) {
  if (auto parsed = Url::parse(with_default_scheme(url, "http"))) {
    if (parsed->host().empty()) return "that host";
    std::string host(parsed->host());
    if (parsed->port()) host += ":" + std::to_string(*parsed->port());
    return host;
  }
  std::string_view rest = url.substr(authority_span(url).host_begin);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  return rest.empty() ? "that host" : std::string(rest);
}

}  // namespace fw::http
