// libFuzzer target over the large-JSON validator: the whole document as the
// validation job reads it from its file (when the first byte's high bit is
// set: the job's threads and buffers make it slow), and the bytes fed whole
// and in pieces of the size the first byte picks, which must reach the same
// verdict at the same place (pieces end anywhere: inside a string, an
// escape, a number, a UTF-8 sequence). The quick pass, fed in the same
// pieces and read in 64-byte windows, drives the same grammar with its own
// lexing and must reach the same verdict, but for a number or literal too
// long for it to read at once, which it leaves to the validator.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "jsonlarge/validate.hpp"
#include "jsonlarge/validate_index.hpp"

namespace jl = fw::jsonlarge;

namespace {

// A run of bytes that could make one number or literal longer than the quick
// pass checks (runs inside strings count too: they only make the check skip).
bool has_long_scalar(std::string_view text) {
  size_t run = 0;
  for (unsigned char c : text) {
    const bool ends = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':' || c == '[' || c == ']' ||
                      c == '{' || c == '}' || c == '"';
    run = ends ? 0 : run + 1;
    if (run >= 60) return true;
  }
  return false;
}

bool quick_fed(std::string_view text, size_t piece) {
  jl::JsonIndexCheck q;
  for (size_t at = 0; at < text.size(); at += piece)
    if (!q.feed(text.data() + at, std::min(piece, text.size() - at))) return false;
  return q.finish();
}

bool quick_scanned(std::string_view text) {
  constexpr size_t kWindow = 64;
  jl::JsonIndexCheck q;
  for (size_t at = 0;; at += kWindow) {
    const bool last = text.size() - at <= kWindow;
    std::string block(text.substr(at, kWindow + jl::JsonIndexCheck::kScanPad));
    block.resize(kWindow + jl::JsonIndexCheck::kScanPad, ' ');
    if (!q.scan(block.data(), last ? text.size() - at : kWindow, last)) return false;
    if (last) return q.finish();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = 1 + data[0] % 17;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t n = size - 1;

  if (data[0] & 0x80) {
    int fd = memfd_create("fuzz", MFD_CLOEXEC);
    if (fd < 0) return 0;
    for (size_t done = 0; done < n;) {
      ssize_t w = write(fd, text + done, n - done);
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    jl::JobProgress progress;
    (void)jl::json_validate_document("/proc/self/fd/" + std::to_string(fd), progress);
    close(fd);
  }

  jl::JsonStreamValidator whole;
  bool whole_ok = whole.feed(text, n) && whole.finish();
  jl::JsonStreamValidator pieces;
  bool pieces_ok = true;
  for (size_t at = 0; at < n && pieces_ok; at += piece) pieces_ok = pieces.feed(text + at, std::min(piece, n - at));
  if (pieces_ok) pieces_ok = pieces.finish();
  if (whole_ok != pieces_ok ||
      (!whole_ok && (whole.error_offset() != pieces.error_offset() || whole.message() != pieces.message()))) {
    std::fprintf(stderr, "fed whole: %s at %llu (%s); in pieces of %zu: %s at %llu (%s)\n",
                 whole_ok ? "valid" : "invalid", static_cast<unsigned long long>(whole.error_offset()),
                 whole.message().c_str(), piece, pieces_ok ? "valid" : "invalid",
                 static_cast<unsigned long long>(pieces.error_offset()), pieces.message().c_str());
    std::abort();
  }

  const std::string_view doc(text, n);
  const bool fed = quick_fed(doc, piece), scanned = quick_scanned(doc);
  for (bool quick : {fed, scanned}) {
    if (quick == whole_ok || (whole_ok && has_long_scalar(doc))) continue;
    std::fprintf(stderr, "byte validator: %s (%s); quick pass fed in pieces of %zu: %s; read in windows: %s\n",
                 whole_ok ? "valid" : "invalid", whole.message().c_str(), piece, fed ? "valid" : "invalid",
                 scanned ? "valid" : "invalid");
    std::abort();
  }
  return 0;
}
