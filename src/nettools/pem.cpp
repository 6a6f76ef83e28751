#include "nettools/pem.hpp"

#include <algorithm>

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
  // The body is decoded a piece at a time as its lines are read, never
  // joined whole first: a pasted PEM of a hundred megabytes then costs its
  // bytes (room for all of them at once, so that nothing grows by doubling)
  // and a piece, not its text once more. Pieces are whole groups of four
  // symbols; only the last may end in padding, so the strict decoding of the
  // pieces fails exactly where that of the joined body would.
  constexpr size_t kPiece = 64 * 1024;
  block.der.reserve(rest.size() / 4 * 3 + 3);
  std::string piece;
  piece.reserve(kPiece + 4);
  bool padded = false;
  auto decode = [&](size_t symbols) {
    if (padded && symbols > 0) return false;
    auto bytes = base64_decode(std::string_view(piece).substr(0, symbols));
    if (!bytes) return false;
    padded = symbols > 0 && piece[symbols - 1] == '=';
    block.der.append(*bytes);
    piece.erase(0, symbols);
    return true;
  };
  bool ended = false;
  while (!rest.empty()) {
    std::string_view line = next_line(rest);
    if (line.substr(0, kEnd.size()) == kEnd) {
      ended = true;
      break;
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    while (!line.empty()) {
      const size_t take = std::min(line.size(), kPiece - piece.size());
      piece.append(line.substr(0, take));
      line.remove_prefix(take);
      if (piece.size() == kPiece && !decode(kPiece)) return fail("Base64DecodeError");
    }
  }
  if (!ended) return fail("IncompletePEM");
  // What is left, whole groups or not: the strict decoder names a cut group.
  if (!decode(piece.size())) return fail("Base64DecodeError");
  return block;
}

}  // namespace fw::nettools
