/*
 * Works out which objects and arrays are open at a given offset of a formatted copy, and where in
 * them that offset lies. replay_structure carries a stack of frames forward over a byte range, and
 * build_structure_checkpoints chains such replays and stores the stack at widely spaced line
 * starts. A later replay can then begin at a stored stack instead of the top of the file.
 * skip_string and json_scan_value move a reader over one string or value, and the replay uses the
 * former for strings that outrun its buffer.
 */
#include "jsonlarge/structure.hpp"

#include <cstring>
#include <nlohmann/json.hpp>

#include "app/text.hpp"
#include "jsonl/jsonl_json.hpp"
#include "jsonlarge/format.hpp"
#include "jsonlarge/job_input.hpp"
#include "jsonlarge/scan.hpp"

namespace fw::jsonlarge {

namespace {

constexpr const char* kEndsInside = "The document ends inside a value.";

}  // namespace

// A name becomes a JSON string and an index a number, which keeps member "0" apart from element 0.
nlohmann::json segment_json(const PathSegment& segment) {
  if (const auto* name = std::get_if<std::string>(&segment)) return *name;
  return std::get<uint64_t>(segment);
}

std::string decode_key_token(std::string_view bytes) {
  // One well-formed string token, white space around it allowed.
  if (auto decoded = jsonl::decode_exact_json_string(jsonl::trim_json_space(bytes))) return *decoded;
  // Too short to hold the two quotes that the fallback strips.
  if (bytes.size() < 2) return "";
  return utf8_lossy(bytes.substr(1, bytes.size() - 2));
}

std::optional<PathSegment> child_segment(const ContainerFrame& frame) {
  if (frame.is_array) return PathSegment(frame.count);
  // An object has no current child until its first member name has been read.
  if (frame.pending_key) return PathSegment(*frame.pending_key);
  return std::nullopt;
}

Status skip_string(PositionReader& reader, Capture capture) {
  for (;;) {
    FW_TRY(bool more, reader.fill());
    if (!more) return fail(kEndsInside);
    const char* p = reader.data();
    size_t n = reader.available();
    const char* hit = find_quote_or_backslash(p, p + n);
    if (!hit) {
      capture.append(p, n);
      reader.consume(n);
      continue;
    }
    size_t upto = static_cast<size_t>(hit - p) + 1;
    capture.append(p, upto);
    reader.consume(upto);
    if (*hit == '"') return {};
    // A backslash: the next byte belongs to it, whatever it is.
    FW_TRY(bool after, reader.fill());
    if (!after) return fail(kEndsInside);
    capture.append(reader.data(), 1);
    reader.consume(1);
  }
}

Status json_scan_value(PositionReader& reader, unsigned char first, std::string* capture) {
  if (first == '"') {
    if (capture) {
      // The reader is already past the opening quote, so it is put back by hand.
      capture->assign(1, '"');
      return skip_string(reader, Capture{capture, kCaptureLimit});
    }
    return skip_string(reader);
  }
  if (first == '[' || first == '{') {
    // Both bracket kinds share one counter, so their pairing is not checked. Strings are skipped
    // whole, which keeps the bracket in {"a]":1} from counting.
    uint64_t depth = 1;
    for (;;) {
      FW_TRY(bool more, reader.fill());
      if (!more) return fail(kEndsInside);
      const char* p = reader.data();
      size_t n = reader.available();
      const char* hit = find_structural(p, p + n);
      if (!hit) {
        reader.consume(n);
        continue;
      }
      char c = *hit;
      reader.consume(static_cast<size_t>(hit - p) + 1);
      if (c == '"') {
        FW_TRY_STATUS(skip_string(reader));
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (--depth == 0) return {};
      }
    }
  }
  if (capture) capture->assign(1, static_cast<char>(first));
  for (;;) {
    FW_TRY(bool more, reader.fill());
    // Unlike a string or container, a scalar may be ended by the end of the file.
    if (!more) return {};
    const char* p = reader.data();
    size_t n = reader.available(), i = 0;
    while (i < n) {
      char c = p[i];
      if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == ',' || c == ']' || c == '}') break;
      ++i;
    }
    if (capture && capture->size() < kCaptureLimit) capture->append(p, std::min(i, kCaptureLimit - capture->size()));
    // The delimiter stays unread for the caller.
    reader.consume(i);
    if (i < n) return {};
  }
}

// On entry `stack` must hold the containers open at `from`, and `from` must lie outside any
// string.
Status replay_structure(const fs::path& path, uint64_t from, uint64_t to, std::vector<ContainerFrame>& stack) {
  FW_TRY(PositionReader reader, PositionReader::open(path, from, 0));
  reader.set_counting(false);
  if (from == 0) {
    FW_TRY(bool more, reader.fill());
    if (more) reader.consume(bom_length(reader.data(), reader.available()));
  }
  std::string key;
  while (reader.offset() < to) {
    FW_TRY(bool more, reader.fill());
    if (!more) return {};
    // Walk the buffered bytes up to `to` in place; only a string that runs
    // past the end of the buffer goes through the reader.
    const char* base = reader.data();
    const char* buffer_end = base + reader.available();
    // Structure is read only up to `to`, but a closing quote is sought up to buffer_end.
    const char* end = base + std::min<uint64_t>(reader.available(), to - reader.offset());
    const char* q = base;
    bool spill = false;  // a string continues past the buffer
    bool spill_key = false;
    while (q < end) {
      const char* hit = find_structural(q, end);
      if (!hit) {
        q = end;
        break;
      }
      ContainerFrame* top = stack.empty() ? nullptr : &stack.back();
      switch (*hit) {
        case '"': {
          const bool is_key = top && !top->is_array && top->expects_key;
          const char* s = hit + 1;
          const char* close = nullptr;
          for (;;) {
            const char* h = find_quote_or_backslash(s, buffer_end);
            // A backslash in the last buffered byte hides what it escapes, so this string too goes
            // through the reader.
            if (!h || (*h == '\\' && h + 1 >= buffer_end)) break;
            if (*h == '"') {
              close = h;
              break;
            }
            s = h + 2;
          }
          if (!close) {
            // Stops at the opening quote, so that the bytes consumed below end just before it.
            q = hit;
            spill = true;
            spill_key = is_key;
            break;
          }
          if (is_key) {
            top->pending_key = decode_key_token(std::string_view(hit, static_cast<size_t>(close + 1 - hit)));
            top->expects_key = false;
          }
          q = close + 1;
          break;
        }
        case '[':
        case '{': {
          if (stack.size() >= kMaxIndentDepth) return fail(too_deep_message());
          ContainerFrame frame;
          // Taken before push_back, which may move the frames that `top` points into.
          frame.segment = top ? child_segment(*top) : std::nullopt;
          // The reader has not consumed this buffer yet, so its offset is still that of `base`.
          frame.start = reader.offset() + static_cast<uint64_t>(hit - base);
          frame.is_array = *hit == '[';
          frame.expects_key = *hit == '{';
          stack.push_back(std::move(frame));
          q = hit + 1;
          break;
        }
        case ']':
        case '}':
          if (!stack.empty()) stack.pop_back();
          q = hit + 1;
          break;
        default:  // ','
          if (top) {
            // The index moves at the comma, not at a value's end: inside [7,8,9 the count is 2 at
            // the 9.
            if (top->is_array)
              ++top->count;
            else
              top->expects_key = true;
          }
          q = hit + 1;
          break;
      }
      if (spill) break;
    }
    reader.consume(static_cast<size_t>(q - base));
    if (spill) {
      reader.consume(1);  // the opening quote
      if (spill_key) {
        key.assign(1, '"');
        FW_TRY_STATUS(skip_string(reader, Capture{&key}));
        // The stack cannot be empty, as spill_key is set only when an object is on top.
        ContainerFrame& top = stack.back();
        top.pending_key = decode_key_token(key);
        top.expects_key = false;
      } else {
        FW_TRY_STATUS(skip_string(reader));
      }
    }
  }
  return {};
}

Result<CheckpointList> build_structure_checkpoints(const fs::path& path, const std::vector<Block>& blocks,
                                                   const std::atomic<bool>& cancel) {
  std::vector<uint64_t> chosen;
  uint64_t last = 0;
  for (const Block& b : blocks) {
    // With blocks at 0, 600,000, 1,200,000, 2,000,000 and 2,300,000, those at 1,200,000 and
    // 2,300,000 are chosen: the second must reach 1,200,000 + 1,048,576 = 2,248,576.
    if (b.byte_offset >= last + kCheckpointSpacing) {
      chosen.push_back(b.byte_offset);
      last = b.byte_offset;
    }
  }
  CheckpointList list;
  list.push_back({0, {}});
  std::vector<ContainerFrame> stack;
  uint64_t from = 0;
  for (uint64_t offset : chosen) {
    if (cancel.load(std::memory_order_relaxed)) return fail(ErrorKind::Cancelled, kCancelled);
    // Each replay starts where the last one ended, with its stack, so no stretch is replayed
    // twice.
    FW_TRY_STATUS(replay_structure(path, from, offset, stack));
    // Stores a copy, since the next replay goes on changing `stack`.
    list.push_back({offset, stack});
    from = offset;
  }
  return list;
}

}  // namespace fw::jsonlarge
