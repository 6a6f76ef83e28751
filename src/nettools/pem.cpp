#include "nettools/pem.hpp"

#include "nettools/text.hpp"

namespace fw::nettools {

Result<PemBlock> read_first_pem(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kEnd = "-----END ";
  auto next_line = [&](std::string_view& rest) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };
  std::string_view rest = text;
  std::string_view begin;
  bool found = false;
  while (!rest.empty()) {
    std::string_view line = next_line(rest);
    if (line.substr(0, kBegin.size()) == kBegin) {
      begin = line;
      found = true;
      break;
    }
  }
  if (!found) return fail("MissingHeader");
  std::string_view after = begin.substr(kBegin.size());
  size_t hyphen = after.find('-');
  if (hyphen == std::string_view::npos) return fail("InvalidHeader");
  std::string_view tail = after.substr(hyphen);
  while (!tail.empty() && (tail.back() == ' ' || tail.back() == '\t')) tail.remove_suffix(1);
  if (tail != "-----") return fail("InvalidHeader");
  PemBlock block;
  block.label = std::string(after.substr(0, hyphen));
  // Room for every byte left at once: a body grown by doubling would cost
  // up to twice a large PEM.
  std::string body;
  body.reserve(rest.size());
  bool ended = false;
  while (!rest.empty()) {
    std::string_view line = next_line(rest);
    if (line.substr(0, kEnd.size()) == kEnd) {
      ended = true;
      break;
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    body.append(line);
  }
  if (!ended) return fail("IncompletePEM");
  auto der = base64_decode(body);
  if (!der) return fail("Base64DecodeError");
  block.der = std::move(*der);
  return block;
}

}  // namespace fw::nettools
