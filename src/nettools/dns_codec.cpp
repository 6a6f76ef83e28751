#include "nettools/dns_codec.hpp"

#include <arpa/inet.h>
#include <idn2.h>

#include <cstdio>
#include <cstdlib>

#include "nettools/text.hpp"

namespace fw::nettools::dns {

namespace {

void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

class Reader {
 public:
  explicit Reader(std::string_view msg) : msg_(msg) {}
  size_t pos() const { return pos_; }
  void seek(size_t p) { pos_ = p; }
  bool u8(uint8_t& v) {
    if (pos_ + 1 > msg_.size()) return false;
    v = static_cast<uint8_t>(msg_[pos_++]);
    return true;
  }
  bool u16(uint16_t& v) {
    if (pos_ + 2 > msg_.size()) return false;
    v = static_cast<uint16_t>((static_cast<uint8_t>(msg_[pos_]) << 8) | static_cast<uint8_t>(msg_[pos_ + 1]));
    pos_ += 2;
    return true;
  }
  bool u32(uint32_t& v) {
    uint16_t hi, lo;
    if (!u16(hi) || !u16(lo)) return false;
    v = (static_cast<uint32_t>(hi) << 16) | lo;
    return true;
  }
  bool bytes(size_t n, std::string_view& out) {
    if (pos_ + n > msg_.size()) return false;
    out = msg_.substr(pos_, n);
    pos_ += n;
    return true;
  }
  // A possibly compressed name, as its labels.
  bool name(std::vector<std::string>& labels) {
    size_t p = pos_;
    bool jumped = false;
    size_t total = 0;
    for (int hops = 0; hops < 128; ++hops) {
      if (p >= msg_.size()) return false;
      uint8_t len = static_cast<uint8_t>(msg_[p]);
      if ((len & 0xC0) == 0xC0) {
        if (p + 2 > msg_.size()) return false;
        size_t target = ((len & 0x3F) << 8) | static_cast<uint8_t>(msg_[p + 1]);
        if (!jumped) pos_ = p + 2;
        jumped = true;
        // Pointers must go backwards; this also ends loops.
        if (target >= p) return false;
        p = target;
        continue;
      }
      if (len & 0xC0) return false;  // reserved label types
      if (len == 0) {
        if (!jumped) pos_ = p + 1;
        return true;
      }
      if (p + 1 + len > msg_.size()) return false;
      total += len + 1;
      if (total > 255) return false;
      labels.emplace_back(msg_.substr(p + 1, len));
      p += 1 + len;
    }
    return false;
  }

 private:
  std::string_view msg_;
  size_t pos_ = 0;
};

std::string escape_label(std::string_view label) {
  std::string out;
  for (char ch : label) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '.' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x21 || c > 0x7E) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03u", c);
      out += buf;
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// Fully qualified, with the final dot; an A-label shown in Unicode.
std::string name_text(const std::vector<std::string>& labels) {
  if (labels.empty()) return ".";
  std::string out;
  for (const auto& l : labels) {
    std::string shown = escape_label(l);
    if (l.size() > 4 && (l[0] == 'x' || l[0] == 'X') && (l[1] == 'n' || l[1] == 'N') && l[2] == '-' && l[3] == '-') {
      char* unicode = nullptr;
      if (idn2_to_unicode_8z8z(l.c_str(), &unicode, 0) == IDN2_OK && unicode) shown = unicode;
      idn2_free(unicode);
    }
    out += shown;
    out.push_back('.');
  }
  return out;
}

bool read_name_text(Reader& r, std::string& out) {
  std::vector<std::string> labels;
  if (!r.name(labels)) return false;
  out = name_text(labels);
  return true;
}

// The data of one record in presentation form; `end` is where its RDATA ends.
bool render_data(Reader& r, uint16_t type, size_t end, std::string& out) {
  auto inside = [&] { return r.pos() <= end; };
  switch (type) {
    case 1: {  // A
      std::string_view b;
      if (end - r.pos() != 4 || !r.bytes(4, b)) return false;
      char buf[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, b.data(), buf, sizeof buf);
      out = buf;
      return true;
    }
    case 28: {  // AAAA
      std::string_view b;
      if (end - r.pos() != 16 || !r.bytes(16, b)) return false;
      char buf[INET6_ADDRSTRLEN];
      inet_ntop(AF_INET6, b.data(), buf, sizeof buf);
      out = buf;
      return true;
    }
    case 2:
    case 5:
    case 12:  // NS, CNAME, PTR
      return read_name_text(r, out) && inside();
    case 15: {  // MX
      uint16_t pref;
      std::string exchange;
      if (!r.u16(pref) || !read_name_text(r, exchange) || !inside()) return false;
      out = std::to_string(pref) + " " + exchange;
      return true;
    }
    case 6: {  // SOA
      std::string mname, rname;
      uint32_t serial, refresh, retry, expire, minimum;
      if (!read_name_text(r, mname) || !read_name_text(r, rname) || !r.u32(serial) || !r.u32(refresh) ||
          !r.u32(retry) || !r.u32(expire) || !r.u32(minimum) || !inside())
        return false;
      out = mname + " " + rname + " " + std::to_string(serial) + " " + std::to_string(refresh) + " " +
            std::to_string(retry) + " " + std::to_string(expire) + " " + std::to_string(minimum);
      return true;
    }
    case 16:
    case 99: {  // TXT, SPF
      std::string text;
      bool first = true;
      while (r.pos() < end) {
        uint8_t len;
        std::string_view s;
        if (!r.u8(len) || !r.bytes(len, s) || !inside()) return false;
        if (!first) text.push_back(' ');
        first = false;
        if (is_utf8(s)) {
          text.push_back('"');
          text.append(s);
          text.push_back('"');
        } else {
          text += "invalid";
        }
      }
      out = text;
      return true;
    }
    case 33: {  // SRV
      uint16_t priority, weight, port;
      std::string target;
      if (!r.u16(priority) || !r.u16(weight) || !r.u16(port) || !read_name_text(r, target) || !inside()) return false;
      out = std::to_string(priority) + " " + std::to_string(weight) + " " + std::to_string(port) + " " + target;
      return true;
    }
    case 41:
      out = "OPT (TODO)";
      r.seek(end);
      return true;
    case 255:
      out = "*";
      r.seek(end);
      return true;
    default: {
      // RFC 3597 form for types this codec does not know.
      std::string_view b;
      if (!r.bytes(end - r.pos(), b)) return false;
      out = "\\# " + std::to_string(b.size());
      if (!b.empty()) out += " " + upper_hex(b);
      return true;
    }
  }
}

std::string pad_right(std::string s, size_t width) {
  // Width counts characters, not bytes, so Unicode owner names line up.
  size_t chars = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  if (chars < width) s.append(width - chars, ' ');
  return s;
}

std::string pad_left(std::string s, size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

}  // namespace

std::string type_name(uint16_t type) {
  switch (type) {
    case 1:
      return "A";
    case 2:
      return "NS";
    case 5:
      return "CNAME";
    case 6:
      return "SOA";
    case 12:
      return "PTR";
    case 15:
      return "MX";
    case 16:
      return "TXT";
    case 28:
      return "AAAA";
    case 33:
      return "SRV";
    case 41:
      return "OPT";
    case 99:
      return "SPF";
    case 255:
      return "ANY";
    default:
      return "TYPE" + std::to_string(type);
  }
}

std::string class_name(uint16_t rclass) {
  switch (rclass) {
    case 1:
      return "IN";
    case 3:
      return "CH";
    case 4:
      return "HS";
    case 254:
      return "NONE";
    case 255:
      return "ANY";
    default:
      return "CLASS" + std::to_string(rclass);
  }
}

Result<std::string> encode_name(std::string_view domain) {
  std::string ascii;
  if (is_ascii(domain)) {
    ascii = std::string(domain);
  } else {
    if (!is_utf8(domain)) return fail("the name is not valid UTF-8");
    char* out = nullptr;
    int rc = idn2_to_ascii_8z(std::string(domain).c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK) {
      idn2_free(out);
      // The library's reason ("string contains a disallowed character") is
      // its own vocabulary; ours says what to do.
      return fail(
          "the name has no valid ASCII form: it holds a character that international names may not hold, "
          "so check its spelling");
    }
    ascii = out;
    idn2_free(out);
  }
  std::string wire;
  if (ascii == "." || ascii.empty()) {
    wire.push_back('\0');
    return wire;
  }
  std::string_view rest(ascii);
  if (rest.back() == '.') rest.remove_suffix(1);
  for (;;) {
    size_t dot = rest.find('.');
    std::string_view label = rest.substr(0, dot);
    if (label.empty()) return fail("the name has an empty label");
    if (label.size() > 63) return fail("a label is longer than 63 bytes");
    wire.push_back(static_cast<char>(label.size()));
    wire.append(label);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  wire.push_back('\0');
  if (wire.size() > 255) return fail("the name is longer than 255 bytes");
  return wire;
}

Result<std::string> build_query(uint16_t id, std::string_view domain, uint16_t type) {
  FW_TRY(std::string name, encode_name(domain));
  std::string msg;
  put16(msg, id);
  put16(msg, 0x0120);  // RD and AD
  put16(msg, 1);       // one question
  put16(msg, 0);
  put16(msg, 0);
  put16(msg, 1);  // the OPT record
  msg += name;
  put16(msg, type);
  put16(msg, 1);        // IN
  msg.push_back('\0');  // root owner
  put16(msg, 41);       // OPT
  put16(msg, 4096);     // UDP payload size
  put16(msg, 0);        // extended code 0, version 0
  put16(msg, 0);        // DNSSEC-OK clear
  put16(msg, 0);        // no options
  return msg;
}

Result<Response> parse_response(std::string_view message) {
  Reader r(message);
  Response resp;
  uint16_t qd, an, ns, ar;
  if (!r.u16(resp.id) || !r.u16(resp.flags) || !r.u16(qd) || !r.u16(an) || !r.u16(ns) || !r.u16(ar))
    return fail("the message is shorter than its header");
  if (!(resp.flags & 0x8000)) return fail("the message is not a response");
  for (uint16_t i = 0; i < qd; ++i) {
    std::vector<std::string> labels;
    uint16_t t, c;
    if (!r.name(labels) || !r.u16(t) || !r.u16(c)) return fail("the question section is malformed");
  }
  for (uint16_t i = 0; i < an; ++i) {
    std::vector<std::string> labels;
    Record rec;
    uint16_t rdlen;
    if (!r.name(labels) || !r.u16(rec.type) || !r.u16(rec.rclass) || !r.u32(rec.ttl) || !r.u16(rdlen))
      return fail("an answer record is cut short");
    const size_t end = r.pos() + rdlen;
    if (end > message.size()) return fail("an answer record's data runs past the message");
    rec.owner = name_text(labels);
    if (!render_data(r, rec.type, end, rec.data) || r.pos() != end)
      return fail("the data of a " + type_name(rec.type) + " record is malformed");
    resp.answers.push_back(std::move(rec));
  }
  return resp;
}

std::string render_record(const Record& record) {
  return pad_right(record.owner, 20) + " " + pad_left(std::to_string(record.ttl), 4) + " " +
         pad_right(class_name(record.rclass), 4) + " " + pad_right(type_name(record.type), 6) + " " + record.data +
         "\n";
}

}  // namespace fw::nettools::dns
