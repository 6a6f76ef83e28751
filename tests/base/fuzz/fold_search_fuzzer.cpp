// The any-case byte search on arbitrary bytes: the first byte gives the
// needle's length, the rest is needle then text. A text whose lower case
// (bytes that are not UTF-8 read as U+FFFD) holds the searched run must be
// found, and every hit must lie inside the text after its start.
#include <unicode/ucasemap.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/fold_search.hpp"
#include "base/utf8.hpp"

namespace {

std::string lower(const std::string& s) {
  UErrorCode status = U_ZERO_ERROR;
  static UCaseMap* map = ucasemap_open("", 0, &status);
  std::string out(s.size() * 3 + 16, '\0');
  status = U_ZERO_ERROR;
  const int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), s.data(),
                                         static_cast<int32_t>(s.size()), &status);
  if (U_FAILURE(status)) std::abort();
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t m = std::min<size_t>(data[0] % 16, size - 1);
  const std::string needle = fw::utf8_lossy(std::string(reinterpret_cast<const char*>(data + 1), m));
  const std::string text(reinterpret_cast<const char*>(data + 1 + m), size - 1 - m);
  const std::string stops = (data[0] & 0x80) ? "\n\"" : "";
  const fw::FoldSearch search(needle, stops);
  if (!search.usable()) return 0;
  const std::string lowered = lower(fw::utf8_lossy(text));
  if (lowered.find(search.run()) != std::string::npos && !search.may_hold(text)) std::abort();
  for (size_t from = 0; from < text.size(); from += 1 + from / 8) {
    const auto hit = search.find(text, from);
    if (hit.begin == text.size()) break;
    if (hit.begin < from || hit.end <= hit.begin || hit.end > text.size()) std::abort();
  }
  return 0;
}
