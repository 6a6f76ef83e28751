#pragma once
// Our DNS message codec: builds the standard query the DNS lookup sends
// (RD and AD set, one question, an EDNS(0) OPT record for 4,096-byte UDP
// answers), decodes the answer section of a response, and renders a record
// as one presentation line. Pure and thread-safe; it never touches the
// network.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"

namespace fw::nettools::dns {

struct Record {
  std::string owner;  // presentation form with the final dot, Unicode labels shown
  uint16_t type = 0;
  uint16_t rclass = 0;
  uint32_t ttl = 0;
  std::string data;  // presentation form of the data
};

struct Response {
  uint16_t id = 0;
  uint16_t flags = 0;
  std::vector<Record> answers;
};

// The mnemonic of a type ("A", "AAAA", …, "TYPE{n}" for others).
std::string type_name(uint16_t type);
std::string class_name(uint16_t rclass);

// Encodes the query. A name that has no valid ASCII form, an empty label
// or a label longer than 63 bytes fails with the codec's text.
Result<std::string> build_query(uint16_t id, std::string_view domain, uint16_t type);

// Decodes a response datagram (header and answer section). Fails with the
// codec's text on a message that is cut short or malformed.
Result<Response> parse_response(std::string_view message);

// "owner(20) ttl(4) class(4) type(6) data\n"
std::string render_record(const Record& record);

// Encodes one name in wire form (no compression); used by tests to build
// answers.
Result<std::string> encode_name(std::string_view domain);

}  // namespace fw::nettools::dns
