#include "jsonlarge/validate.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <vector>

#include "jsonlarge/inspect.hpp"
#include "jsonlarge/job_input.hpp"
#include "jsonlarge/position_reader.hpp"
#include "jsonlarge/validate_index.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fw::jsonlarge {

using nlohmann::json;

json validation_json(const ValidationResult& v) {
  json out = json::object();
  out["valid"] = v.valid;
  out["topLevel"] = v.top_level ? json(*v.top_level) : json(nullptr);
  if (v.error) {
    json context = json::array();
    for (const ContextLine& c : v.error->context)
      context.push_back(
          {{"line", c.line}, {"text", c.text}, {"startColumn", c.start_column}, {"clippedAfter", c.clipped_after}});
    out["error"] = {{"message", v.error->message},
                    {"line", v.error->line},
                    {"column", v.error->column},
                    {"context", std::move(context)}};
  } else {
    out["error"] = nullptr;
  }
  out["elapsedMs"] = v.elapsed_ms;
  return out;
}

JsonStreamValidator::JsonStreamValidator() { stack_.reserve(4); }

void JsonStreamValidator::push(bool is_object) {
  uint64_t word = depth_ >> 6, bit = depth_ & 63;
  if (word >= stack_.size()) stack_.push_back(0);
  if (is_object)
    stack_[word] |= (uint64_t{1} << bit);
  else
    stack_[word] &= ~(uint64_t{1} << bit);
  ++depth_;
  top_object_ = is_object;
}

void JsonStreamValidator::pop() {
  --depth_;
  if (depth_ > 0) {
    uint64_t d = depth_ - 1;
    top_object_ = (stack_[d >> 6] >> (d & 63)) & 1;
  }
}

bool JsonStreamValidator::fail_offset(uint64_t offset, const char* message) {
  failed_ = true;
  message_ = message;
  error_offset_ = offset;
  error_line_ = line_;
  error_column_ = offset - line_start_ + 1;
  return false;
}

namespace {

constexpr unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};

inline bool is_digit(unsigned char c) { return static_cast<unsigned char>(c - '0') < 10; }
// The first byte at or after p that is not a space.
inline const unsigned char* skip_spaces(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  while (end - p >= 16) {
    unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(
                         _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), space))) &
                     0xFFFFu;
    if (other) return p + __builtin_ctz(other);
    p += 16;
  }
#endif
  while (p < end && *p == ' ') ++p;
  return p;
}

// Length of the UTF-8 sequence that starts with the non-ASCII byte at p
// (4 readable bytes), or minus the distance to its first bad byte.
inline int utf8_sequence(const unsigned char* p) {
  unsigned char c = p[0];
  if (c >= 0xC2 && c <= 0xDF) return (p[1] & 0xC0) == 0x80 ? 2 : -1;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xE0 && c <= 0xEF) {
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    if (p[1] < lo || p[1] > hi) return -1;
    return (p[2] & 0xC0) == 0x80 ? 3 : -2;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    if (p[1] < lo || p[1] > hi) return -1;
    if ((p[2] & 0xC0) != 0x80) return -2;
    return (p[3] & 0xC0) == 0x80 ? 4 : -3;
  }
  return 0;
}

inline bool is_hex(unsigned char c) { return is_digit(c) || static_cast<unsigned char>((c | 0x20) - 'a') < 6; }

}  // namespace

// The scan is one function with a label per state, so a token is checked in a
// tight loop and the state is written back only when a block ends inside it.
bool JsonStreamValidator::feed(const char* data, size_t n) {
  if (failed_) return false;
  const auto* start = reinterpret_cast<const unsigned char*>(data);
  const auto* p = start;
  const auto* end = start + n;
  unsigned char c;
#if defined(__SSE2__)
  // The string scan's constants, set once per block.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i control = _mm_set1_epi8(static_cast<char>(0xA0));
#endif

#define JL_OFF(q) (base_ + static_cast<uint64_t>((q)-start))
#define JL_FAIL(q, msg) return fail_offset(JL_OFF(q), msg)
#define JL_SUSPEND(s) \
  do {                \
    state_ = (s);     \
    goto suspend;     \
  } while (0)
// Whitespace before a token; runs of spaces (indentation) go sixteen at a time.
#define JL_SKIP_WS(s)              \
  for (;;) {                       \
    if (p == end) JL_SUSPEND(s);   \
    c = *p;                        \
    if (c > ' ') break;            \
    if (c == ' ') {                \
      p = skip_spaces(p + 1, end); \
      continue;                    \
    }                              \
    if (c == '\t' || c == '\r') {  \
      ++p;                         \
      continue;                    \
    }                              \
    if (c == '\n') {               \
      ++p;                         \
      ++line_;                     \
      line_start_ = JL_OFF(p);     \
      p = skip_spaces(p, end);     \
      continue;                    \
    }                              \
    break;                         \
  }

  if (bom_seen_ < 3) {
    while (p < end && bom_seen_ < 3) {
      if (*p == kBom[bom_seen_]) {
        ++p;
        ++bom_seen_;
      } else if (bom_seen_ == 0) {
        bom_seen_ = 3;
      } else {
        return fail_offset(0, "expected a value");
      }
    }
  }

  switch (state_) {
    case kValue:
      goto l_value;
    case kArrayFirst:
      goto l_array_first;
    case kArrayNext:
      goto l_array_next;
    case kObjectFirst:
      goto l_object_first;
    case kObjectNext:
      goto l_object_next;
    case kColon:
      goto l_colon;
    case kAfter:
      goto l_after;
    case kDone:
      goto l_done;
    case kString:
      if (escape_) goto l_escape;
      if (utf8_need_) goto l_utf8;
      goto l_string;
    case kNumber:
      goto l_number;
    case kLiteral:
      goto l_literal;
  }

l_value:
  JL_SKIP_WS(kValue);
l_value_byte:
  switch (c) {
    case '"':
      ++p;
      key_ = false;
      goto l_string;
    case '{':
      ++p;
      push(true);
      goto l_object_first;
    case '[':
      ++p;
      push(false);
      goto l_array_first;
    case 't':
      literal_ = "true";
      goto l_literal_start;
    case 'f':
      literal_ = "false";
      goto l_literal_start;
    case 'n':
      literal_ = "null";
      goto l_literal_start;
    case '-':
      num_ = kMinus;
      ++p;
      goto l_number;
    case '0':
      num_ = kZero;
      ++p;
      goto l_number;
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      num_ = kInt;
      ++p;
      goto l_number;
    default:
      JL_FAIL(p, "expected a value");
  }

l_array_first:
  JL_SKIP_WS(kArrayFirst);
  if (c == ']') {
    ++p;
    pop();
    goto l_after;
  }
  goto l_value_byte;

l_array_next:
  JL_SKIP_WS(kArrayNext);
  if (c == ']') JL_FAIL(p, "trailing comma");
  goto l_value_byte;

l_object_first:
  JL_SKIP_WS(kObjectFirst);
  if (c == '}') {
    ++p;
    pop();
    goto l_after;
  }
  if (c != '"') JL_FAIL(p, "expected a member name in double quotes");
  ++p;
  key_ = true;
  goto l_string;

l_object_next:
  JL_SKIP_WS(kObjectNext);
  if (c == '"') {
    ++p;
    key_ = true;
    goto l_string;
  }
  if (c == '}') JL_FAIL(p, "trailing comma");
  JL_FAIL(p, "expected a member name in double quotes");

l_colon:
  JL_SKIP_WS(kColon);
  if (c != ':') JL_FAIL(p, "expected `:`");
  ++p;
  goto l_value;

l_after:
  if (depth_ == 0) goto l_done;
  JL_SKIP_WS(kAfter);
  if (top_object_) {
    if (c == ',') {
      ++p;
      goto l_object_next;
    }
    if (c == '}') {
      ++p;
      pop();
      goto l_after;
    }
    JL_FAIL(p, "expected `,` or `}`");
  }
  if (c == ',') {
    ++p;
    goto l_array_next;
  }
  if (c == ']') {
    ++p;
    pop();
    goto l_after;
  }
  JL_FAIL(p, "expected `,` or `]`");

l_done:
  JL_SKIP_WS(kDone);
  JL_FAIL(p, "trailing characters after the value");

l_string:
  for (;;) {
#if defined(__SSE2__)
    {
      while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                       _mm_cmplt_epi8(_mm_xor_si128(v, flip), control));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special) | _mm_movemask_epi8(v));
        if (mask) {
          p += __builtin_ctz(mask);
          goto l_string_byte;
        }
        p += 16;
      }
    }
#endif
    for (;;) {
      if (p == end) JL_SUSPEND(kString);
      c = *p;
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) goto l_string_byte;
      ++p;
    }
  l_string_byte:
    c = *p;
    if (c == '"') {
      ++p;
      if (key_) goto l_colon;
      goto l_after;
    }
    if (c == '\\') {
      ++p;
      escape_ = 1;
      goto l_escape;
    }
    if (c < 0x20) JL_FAIL(p, "control character (\\u0000-\\u001F) found while parsing a string");
    if (end - p >= 4) {
      // The whole sequence is in the block: check it in place.
      int step = utf8_sequence(p);
      if (step <= 0) JL_FAIL(p - step, "invalid UTF-8 in a string");
      p += step;
      continue;
    }
    utf8_lo_ = 0x80;
    utf8_hi_ = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      utf8_need_ = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      utf8_need_ = 2;
      if (c == 0xE0) utf8_lo_ = 0xA0;
      if (c == 0xED) utf8_hi_ = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      utf8_need_ = 3;
      if (c == 0xF0) utf8_lo_ = 0x90;
      if (c == 0xF4) utf8_hi_ = 0x8F;
    } else {
      JL_FAIL(p, "invalid UTF-8 in a string");
    }
    ++p;
  l_utf8:
    while (utf8_need_) {
      if (p == end) JL_SUSPEND(kString);
      c = *p;
      if (c < utf8_lo_ || c > utf8_hi_) JL_FAIL(p, "invalid UTF-8 in a string");
      utf8_lo_ = 0x80;
      utf8_hi_ = 0xBF;
      --utf8_need_;
      ++p;
    }
    continue;
  l_escape:
    if (escape_ == 1) {
      if (p == end) JL_SUSPEND(kString);
      c = *p;
      switch (c) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          escape_ = 0;
          ++p;
          continue;
        case 'u':
          escape_ = 5;  // four hex digits are due
          ++p;
          break;
        default:
          JL_FAIL(p, "invalid escape in a string");
      }
    }
    while (escape_ > 1) {
      if (p == end) JL_SUSPEND(kString);
      if (!is_hex(*p)) JL_FAIL(p, "invalid \\u escape: expected four hexadecimal digits");
      --escape_;
      ++p;
    }
    escape_ = 0;
  }

l_number:
  for (;;) {
    if (p == end) JL_SUSPEND(kNumber);
    c = *p;
    switch (num_) {
      case kMinus:
        if (c == '0')
          num_ = kZero;
        else if (is_digit(c))
          num_ = kInt;
        else
          JL_FAIL(p, "invalid number");
        break;
      case kZero:
        if (c == '.')
          num_ = kDot;
        else if ((c | 0x20) == 'e')
          num_ = kE;
        else if (is_digit(c))
          JL_FAIL(p, "invalid number: a leading zero must not be followed by digits");
        else
          goto l_after;
        break;
      case kInt:
        while (is_digit(c)) {
          if (++p == end) JL_SUSPEND(kNumber);
          c = *p;
        }
        if (c == '.')
          num_ = kDot;
        else if ((c | 0x20) == 'e')
          num_ = kE;
        else
          goto l_after;
        break;
      case kDot:
        if (is_digit(c))
          num_ = kFrac;
        else
          JL_FAIL(p, "invalid number");
        break;
      case kFrac:
        while (is_digit(c)) {
          if (++p == end) JL_SUSPEND(kNumber);
          c = *p;
        }
        if ((c | 0x20) == 'e')
          num_ = kE;
        else
          goto l_after;
        break;
      case kE:
        if (c == '+' || c == '-')
          num_ = kESign;
        else if (is_digit(c))
          num_ = kExp;
        else
          JL_FAIL(p, "invalid number");
        break;
      case kESign:
        if (is_digit(c))
          num_ = kExp;
        else
          JL_FAIL(p, "invalid number");
        break;
      case kExp:
        while (is_digit(c)) {
          if (++p == end) JL_SUSPEND(kNumber);
          c = *p;
        }
        goto l_after;
    }
    ++p;
  }

l_literal_start:
  ++p;
  literal_pos_ = 1;
l_literal:
  while (literal_[literal_pos_]) {
    if (p == end) JL_SUSPEND(kLiteral);
    if (*p != static_cast<unsigned char>(literal_[literal_pos_])) JL_FAIL(p, "invalid literal");
    ++p;
    ++literal_pos_;
  }
  goto l_after;

suspend:
  base_ += n;
  return true;

#undef JL_SKIP_WS
#undef JL_SUSPEND
#undef JL_FAIL
#undef JL_OFF
}

bool JsonStreamValidator::finish() {
  if (failed_) return false;
  if (bom_seen_ > 0 && bom_seen_ < 3) return fail_offset(0, "expected a value");
  switch (state_) {
    case kDone:
      return true;
    case kNumber:
      if (num_ == kMinus || num_ == kDot || num_ == kE || num_ == kESign)
        return fail_offset(base_, "end of file while parsing a number");
      if (depth_ == 0) return true;
      break;
    case kString:
      return fail_offset(base_, "end of file while parsing a string");
    case kLiteral:
      return fail_offset(base_, "end of file while parsing a value");
    default:
      break;
  }
  if (depth_ == 0) return fail_offset(base_, "end of file while parsing a value");
  return fail_offset(base_, top_object_ ? "end of file while parsing an object" : "end of file while parsing an array");
}

std::optional<std::string> json_top_level_kind(const fs::path& path) {
  auto reader = PositionReader::open(path, 0, 0, 8192);
  if (!reader) return std::nullopt;
  for (;;) {
    auto more = reader->fill();
    if (!more || !*more) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(reader->data());
    size_t n = reader->available();
    for (size_t i = 0; i < n; ++i) {
      unsigned char c = p[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0xEF || c == 0xBB || c == 0xBF) continue;
      return value_kind(c);
    }
    reader->consume(n);
  }
}

std::vector<ContextLine> json_error_context(const fs::path& path, uint64_t line, uint64_t column) {
  std::vector<ContextLine> out;
  auto reader = PositionReader::open(path, 0, 0, kBlockBytes);
  if (!reader) return out;
  reader->set_counting(false);
  uint64_t first = line > 2 ? line - 2 : 1;
  std::string kept;
  for (uint64_t i = 1; i < first; ++i) {
    auto r = read_line_window(*reader, 0, 0, kept);
    if (!r) return {};
    if (!*r) return out;
  }
  for (uint64_t i = first; i <= line + 2; ++i) {
    uint64_t skip = (i == line && column >= 121) ? column - 121 : 0;
    auto r = read_line_window(*reader, skip, 240, kept);
    if (!r) return {};
    if (!*r) break;
    uint64_t length = **r;
    std::string text = lossy_utf8(kept);
    while (!text.empty() && text.back() == '\r') text.pop_back();
    uint64_t shown_end = skip + kept.size();
    out.push_back({i, std::move(text), skip + 1, length > shown_end ? length - shown_end : 0});
  }
  return out;
}

namespace {

// The quick pass as a pipeline over a ring of 1 MiB blocks, each followed
// by the padding the pass reads past a block. One thread reads the file; a
// second finds what each block hands the next (inside a string or not) with
// a pass over quotes and backslashes only; with that known, a few indexers
// find the blocks' structural bytes and check their strings, numbers and
// literals side by side, and the job's own thread checks the grammar in
// file order. Positioned reads fill every block together with its padding,
// so the padding holds the file's next bytes (spaces after the end) and the
// blocks are checked in place. Memory stays at the ring's few blocks
// whatever the size of the file. When the system refuses a thread, the
// job's thread does all of it.
class QuickPipeline {
 public:
  struct Block {
    const char* data;
    size_t n;      // bytes of the file in the block
    bool last;     // the file ends in it
    bool indexed;  // its structural bytes are found and its strings are fine
    const uint32_t* index;
    size_t count;
    JsonIndexCheck::Carry carry_out;
  };

  QuickPipeline(int fd, JobProgress& progress) : fd_(fd), progress_(progress) {
    for (Slot& s : slots_) {
      s.buf.reset(new char[kBlockBytes + JsonIndexCheck::kScanPad]);
      s.index.reset(new uint32_t[kBlockBytes + 64]);
    }
    const unsigned cores = std::max(3u, std::thread::hardware_concurrency());
    const unsigned indexers = std::min<unsigned>(kMaxIndexers, cores - 2);
    try {
      threads_.emplace_back([this] { read_all(); });
      threads_.emplace_back([this] { carry_all(); });
      for (unsigned i = 0; i < indexers; ++i) threads_.emplace_back([this] { index_all(); });
    } catch (const std::system_error&) {
      stop_threads();  // the job's thread does all of it
    }
  }

  ~QuickPipeline() { stop_threads(); }

  // The next block in file order; "Cancelled" or the read error's text.
  Result<Block> next() {
    Slot& s = slots_[taken_ % kSlots];
    if (threads_.empty()) {
      fill(s, taken_);
      carry(s);
      index(s, taken_);
    } else {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return s.number == taken_ && s.stage == kIndexed; });
    }
    if (s.err) return job_read_error(s.err, progress_);
    return Block{s.buf.get(), s.n, s.last, s.indexed, s.index.get(), s.count, s.carry_out};
  }

  // Hands the block that `next` gave back to the reader.
  void release() {
    Slot& s = slots_[taken_++ % kSlots];
    {
      std::lock_guard lock(mutex_);
      s.stage = kFree;
    }
    changed_.notify_all();
  }

 private:
  static constexpr unsigned kMaxIndexers = 6;
  static constexpr size_t kSlots = kMaxIndexers + 4;
  enum Stage : uint8_t { kFree, kRead, kCarried, kIndexed };
  struct Slot {
    std::unique_ptr<char[]> buf;
    std::unique_ptr<uint32_t[]> index;
    uint64_t number = 0;
    size_t n = 0, count = 0;
    bool last = false, indexed = false;
    int err = 0;
    JsonIndexCheck::Carry carry_in, carry_out;
    Stage stage = kFree;
  };

  void stop_threads() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  // Reads block `number` with its padding into the slot.
  void fill(Slot& s, uint64_t number) {
    const size_t want = kBlockBytes + JsonIndexCheck::kScanPad;
    const off_t at = static_cast<off_t>(number * kBlockBytes);
    size_t got = 0;
    s.err = 0;
    if (progress_.cancel.load(std::memory_order_relaxed)) s.err = ECANCELED;
    while (!s.err && got < want) {
      ssize_t r = ::pread(fd_, s.buf.get() + got, want - got, at + static_cast<off_t>(got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) s.err = errno;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    s.last = got <= kBlockBytes;
    s.n = s.last ? got : kBlockBytes;
    // Spaces after the end of the file, also in the padding of the block
    // before the last.
    if (got < want) std::memset(s.buf.get() + got, ' ', want - got);
  }

  // What the block enters with and hands the next; blocks in file order.
  void carry(Slot& s) {
    s.carry_in = carry_;
    if (!s.err) carry_ = JsonIndexCheck::carry_after(s.buf.get(), s.n, carry_);
    s.carry_out = carry_;
  }

  void index(Slot& s, uint64_t number) {
    s.indexed = !s.err && JsonIndexCheck::index_window_from(s.buf.get(), s.n, number == 0, s.last, s.carry_in,
                                                            s.index.get(), s.count);
  }

  // Waits until block `number` is in its slot at stage `at` (or the
  // pipeline ends: null).
  Slot* wait_for(uint64_t number, Stage at) {
    Slot& s = slots_[number % kSlots];
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stop_ || (s.number == number && s.stage == at); });
    return stop_ ? nullptr : &s;
  }

  void advance(Slot& s, Stage to) {
    {
      std::lock_guard lock(mutex_);
      s.stage = to;
    }
    changed_.notify_all();
  }

  // The reader: fills the free slots in file order until the end of the
  // file, a failure, or the pipeline's end.
  void read_all() {
    for (uint64_t number = 0;; ++number) {
      Slot& s = slots_[number % kSlots];
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || s.stage == kFree; });
        if (stop_) return;
      }
      fill(s, number);  // the slot is the reader's until it moves on
      {
        std::lock_guard lock(mutex_);
        s.number = number;
        s.stage = kRead;
      }
      changed_.notify_all();
      if (s.last || s.err) return;
    }
  }

  // The carrier: the blocks' carries in file order.
  void carry_all() {
    for (uint64_t number = 0;; ++number) {
      Slot* s = wait_for(number, kRead);
      if (!s) return;
      carry(*s);
      advance(*s, kCarried);
      if (s->last || s->err) return;
    }
  }

  // An indexer: takes the next block no indexer has taken and indexes it
  // once its carry is known, until the pipeline's end.
  void index_all() {
    for (;;) {
      uint64_t number;
      {
        std::lock_guard lock(mutex_);
        number = claimed_++;
      }
      Slot* s = wait_for(number, kCarried);
      if (!s) return;
      index(*s, number);
      advance(*s, kIndexed);
    }
  }

  const int fd_;
  JobProgress& progress_;
  Slot slots_[kSlots];
  JsonIndexCheck::Carry carry_;  // what the next block to carry enters with
  uint64_t taken_ = 0;
  uint64_t claimed_ = 0;  // blocks the indexers have taken
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

Result<ValidationResult> json_validate_document(const fs::path& path, JobProgress& progress) {
  auto started = std::chrono::steady_clock::now();
  // The quick pass proves most documents valid; a document it does not
  // prove is read again byte by byte, which places the problem.
  {
    FW_TRY(Fd fd, open_job_input(path, progress));
    JsonIndexCheck quick;
    bool going = true;
    {
      QuickPipeline pipeline(fd.get(), progress);
      for (;;) {
        FW_TRY(QuickPipeline::Block block, pipeline.next());
        progress.bytes_done.fetch_add(block.n, std::memory_order_relaxed);
        going = block.indexed && quick.check_window(block.data, block.index, block.count);
        pipeline.release();
        if (going && block.last) quick.windows_done(block.carry_out);
        if (!going || block.last) break;
      }
    }
    if (going && quick.finish()) {
      ValidationResult result;
      result.elapsed_ms = elapsed_ms(started);
      fd.close();
      result.valid = true;
      result.top_level = json_top_level_kind(path);
      return result;
    }
  }
  FW_TRY(Fd fd, open_job_input(path, progress));
  JsonStreamValidator validator;
  std::unique_ptr<char[]> buf(new char[kBlockBytes]);
  for (;;) {
    if (progress.cancel.load(std::memory_order_relaxed)) return fail(ErrorKind::Cancelled, kCancelled);
    long n = fd.read_some(buf.get(), kBlockBytes);
    if (n < 0) return job_read_error(errno, progress);
    if (n == 0) break;
    progress.bytes_done.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    if (!validator.feed(buf.get(), static_cast<size_t>(n))) break;
  }
  bool valid = !validator.failed() && validator.finish();
  ValidationResult result;
  result.elapsed_ms = elapsed_ms(started);
  fd.close();
  if (valid) {
    result.valid = true;
    result.top_level = json_top_level_kind(path);
    return result;
  }
  ValidationError error;
  error.message = validator.message();
  error.line = validator.error_line();
  error.column = validator.error_column();
  error.context = json_error_context(path, error.line, error.column);
  result.error = std::move(error);
  return result;
}

}  // namespace fw::jsonlarge
