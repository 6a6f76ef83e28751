/*
 * Answers which value sits on one line of the formatted copy, by short forward scans instead of
 * parsing the document. A first reader walks from the nearest index block to the line start, and a
 * replay from the nearest checkpoint rebuilds the stack of containers open there. That stack and
 * the first byte found decide the path and the value's start offset. A second reader scans from
 * that offset for the kind, the children and the end, and a third fetches the text if it is small
 * enough. The scans check little syntax themselves, so they count on an already validated
 * document.
 */
#include "jsonlarge/inspect.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace fw::jsonlarge {

using nlohmann::json;

namespace {

constexpr const char* kNothingStarts = "Nothing starts on that line.";
constexpr const char* kEndsEarly = "The document ends early.";
constexpr const char* kEndsInside = "The document ends inside a value.";
constexpr size_t kPreviewChars = 120;

// Runs from the outermost container inwards. A frame without a segment adds nothing, so the path
// can be shorter than the stack.
std::vector<PathSegment> frame_segments(const std::vector<ContainerFrame>& stack) {
  std::vector<PathSegment> out;
  for (const auto& f : stack)
    if (f.segment) out.push_back(*f.segment);
  return out;
}

// Reads exactly n bytes at the reader's position.
Result<std::string> read_exact(PositionReader& reader, uint64_t n) {
  std::string out;
  // The reservation stops at 1 MiB, so a huge n does not claim its memory before the bytes have
  // arrived; the string grows past that as needed.
  out.reserve(static_cast<size_t>(std::min<uint64_t>(n, 1 << 20)));
  while (out.size() < n) {
    FW_TRY(bool more, reader.fill());
    if (!more) return fail(kEndsEarly);
    size_t take = static_cast<size_t>(std::min<uint64_t>(reader.available(), n - out.size()));
    out.append(reader.data(), take);
    reader.consume(take);
  }
  return out;
}

}  // namespace

// Looks at one byte and checks nothing: '-' and '7' give "number", but so does any byte not
// listed. Pass only the first byte of a valid value.
const char* value_kind(unsigned char first) {
  switch (first) {
    case '{':
      return "object";
    case '[':
      return "array";
    case '"':
      return "string";
    case 't':
    case 'f':
      return "boolean";
    case 'n':
      return "null";
    default:
      return "number";
  }
}

json inspected_node_json(const InspectedNode& n) {
  json path = json::array();
  for (const auto& s : n.path) path.push_back(segment_json(s));
  json children = json::array();
  // A child without a key gets null here, as does a missing text below, so the fields of the
  // record stay the same.
  for (const auto& c : n.children)
    children.push_back({{"key", c.key ? segment_json(*c.key) : json(nullptr)},
                        {"kind", c.kind},
                        {"bytes", c.bytes},
                        {"line", c.line},
                        {"preview", c.preview}});
  json out = json::object();
  out["path"] = std::move(path);
  out["ancestors"] = n.ancestors;
  out["kind"] = n.kind;
  out["startLine"] = n.start_line;
  out["endLine"] = n.end_line;
  out["start"] = n.start;
  out["end"] = n.end;
  out["text"] = n.text ? json(*n.text) : json(nullptr);
  out["childCount"] = n.child_count;
  out["children"] = std::move(children);
  out["elapsedMs"] = n.elapsed_ms;
  return out;
}

Result<PositionReader> open_at_offset(const fs::path& file, uint64_t offset) {
  return PositionReader::open(file, offset, 0, kBlockBytes);
}

Result<uint64_t> line_at_offset(const fs::path& file, const LineIndex& index, uint64_t offset) {
  Block block = block_for_offset(index.blocks, offset);
  FW_TRY(PositionReader reader, PositionReader::open(file, block.byte_offset, block.first_line));
  while (reader.offset() < offset) {
    FW_TRY(bool more, reader.fill());
    if (!more) return fail(kEndsEarly);
    reader.consume(static_cast<size_t>(std::min<uint64_t>(reader.available(), offset - reader.offset())));
  }
  return reader.line();
}

std::string append_ellipsis(std::string text) { return text + "\xE2\x80\xA6"; }

Result<InspectedNode> json_inspect_line(const fs::path& file, const LineIndex& index, const CheckpointList* checkpoints,
                                        uint64_t line, uint64_t max_text, uint64_t max_children) {
  auto started = std::chrono::steady_clock::now();
  if (line >= index.num_lines) return fail("Line " + std::to_string(line + 1) + " is past the end of the document.");

  // The line start: from the nearest block, passing whole lines without
  // keeping them (one line of a minified copy may be gigabytes long).
  Block block = block_for_line(index.blocks, line);
  FW_TRY(PositionReader reader, open_at_offset(file, block.byte_offset));
  reader.set_counting(false);
  FW_TRY(uint64_t passed, skip_lines(reader, line - block.first_line));
  (void)passed;
  const uint64_t line_start = reader.offset();

  // The containers open at the line start, from the nearest checkpoint.
  std::vector<ContainerFrame> stack;
  uint64_t replay_from = 0;
  if (checkpoints && !checkpoints->empty()) {
    // Finds the first checkpoint beyond the line start, so the one before it is the last usable
    // one. With checkpoints at 100, 200 and 300, a line start of 200 uses 200, while 50 has none
    // and replays from byte 0 with an empty stack.
    auto it = std::upper_bound(checkpoints->begin(), checkpoints->end(), line_start,
                               [](uint64_t o, const StructureCheckpoint& c) { return o < c.offset; });
    if (it != checkpoints->begin()) {
      --it;
      stack = it->stack;
      replay_from = it->offset;
    }
  }
  // Carries the stack from the checkpoint to the line start. Without checkpoints this reads
  // everything before the line.
  FW_TRY_STATUS(replay_structure(file, replay_from, line_start, stack));

  InspectedNode node;
  // Counting was off during the skip, so the known line number is set before counting resumes.
  // Blank lines passed from here on move the value to a later line.
  reader.set_line(line);
  reader.set_counting(true);
  FW_TRY_STATUS(skip_whitespace(reader));
  FW_TRY(int first, reader.peek());
  if (first < 0) return fail(kNothingStarts);
  const ContainerFrame* top = stack.empty() ? nullptr : &stack.back();
  // Only directly inside an object can a string be a member name; in an array or at the top level
  // the same quote starts a value.
  if (first == '"' && top && !top->is_array) {
    // A member line: the name, a colon, then the value.
    reader.consume(1);
    // The opening quote is already consumed, so it is put back by hand to give the decoder a whole
    // token.
    std::string name(1, '"');
    FW_TRY_STATUS(skip_string(reader, Capture{&name}));
    FW_TRY_STATUS(skip_whitespace(reader));
    FW_TRY(int colon, reader.peek());
    if (colon != ':') return fail(kNothingStarts);
    reader.consume(1);
    FW_TRY_STATUS(skip_whitespace(reader));
    node.path = frame_segments(stack);
    node.path.push_back(decode_key_token(name));
    node.start = reader.offset();
    node.start_line = reader.line();
  } else if (first == ']' || first == '}') {
    // A closing line stands for the container it closes.
    if (stack.empty()) return fail(kNothingStarts);
    // The frame is moved out before the pop destroys it. From here `top` points at a removed
    // element and must not be used. The shorter stack also keeps the closed container out of its
    // own ancestors.
    ContainerFrame closed = std::move(stack.back());
    stack.pop_back();
    node.path = frame_segments(stack);
    if (closed.segment) node.path.push_back(*closed.segment);
    node.start = closed.start;
    FW_TRY(node.start_line, line_at_offset(file, index, closed.start));
  } else {
    // An array element or the root value. With no container open the path stays empty.
    node.path = frame_segments(stack);
    if (top) {
      if (auto seg = child_segment(*top)) node.path.push_back(std::move(*seg));
    }
    node.start = reader.offset();
    node.start_line = reader.line();
  }
  // Outermost container first. Every lookup opens the file again and counts from its block, so the
  // cost grows with the nesting depth.
  for (const auto& frame : stack) {
    FW_TRY(uint64_t l, line_at_offset(file, index, frame.start));
    node.ancestors.push_back(l);
  }

  // The value itself.
  FW_TRY(PositionReader value, PositionReader::open(file, node.start, node.start_line));
  FW_TRY(int head, value.next());
  if (head < 0) return fail(kEndsEarly);
  node.kind = value_kind(static_cast<unsigned char>(head));
  if (head == '{' || head == '[') {
    const bool is_object = head == '{';
    std::optional<std::string> pending;
    std::string token;
    for (;;) {
      FW_TRY_STATUS(skip_whitespace(value));
      uint64_t child_start = value.offset(), child_line = value.line();
      FW_TRY(int c, value.next());
      if (c < 0) return fail(kEndsInside);
      if (c == ',' || c == ':') continue;
      // Brackets of nested containers are consumed by the scan of the child, so the first closing
      // one seen here ends this container.
      if (c == ']' || c == '}') break;
      // In {"a":"b"} the first string finds nothing pending and becomes the name; the second finds
      // "a" pending and falls through as its value.
      if (c == '"' && is_object && !pending) {
        token.assign(1, '"');
        FW_TRY_STATUS(skip_string(value, Capture{&token}));
        pending = decode_key_token(token);
        continue;
      }
      std::optional<PathSegment> key;
      if (is_object) {
        if (pending) key = PathSegment(std::move(*pending));
        pending.reset();
      } else {
        // The count before its increment is the element's index, so the first element gets 0.
        key = PathSegment(node.child_count);
      }
      ++node.child_count;
      if (node.children.size() < max_children) {
        std::string captured;
        FW_TRY_STATUS(json_scan_value(value, static_cast<unsigned char>(c), &captured));
        ChildSummary child;
        child.key = std::move(key);
        child.kind = value_kind(static_cast<unsigned char>(c));
        // The start was taken before the first byte was read, so that byte counts: true at offset
        // 10 ends at 14 and has 4 bytes.
        child.bytes = value.offset() - child_start;
        child.line = child_line;
        if (c != '{' && c != '[') {
          std::string preview = utf8_lossy(captured);
          // Measured in characters after decoding, so a cut never splits a multi-byte one. 120
          // characters stay whole; 121 become 120 and an ellipsis.
          if (utf8_char_count(preview) > kPreviewChars)
            preview = append_ellipsis(std::string(first_utf8_chars(preview, kPreviewChars)));
          child.preview = std::move(preview);
        }
        node.children.push_back(std::move(child));
      } else {
        // Children beyond the limit are still scanned, without capturing them, because the child
        // count and the end offset depend on them.
        FW_TRY_STATUS(json_scan_value(value, static_cast<unsigned char>(c)));
      }
    }
  } else {
    FW_TRY_STATUS(json_scan_value(value, static_cast<unsigned char>(head)));
  }
  node.end = value.offset();
  node.end_line = value.line();

  // `end` is exclusive, and the limit applies to raw bytes before decoding. A value of exactly
  // max_text bytes still gets its text.
  if (node.end - node.start <= max_text) {
    FW_TRY(PositionReader text_reader, open_at_offset(file, node.start));
    text_reader.set_counting(false);
    FW_TRY(std::string bytes, read_exact(text_reader, node.end - node.start));
    node.text = utf8_lossy(bytes);
  }
  node.elapsed_ms = elapsed_ms(started);
  return node;
}

}  // namespace fw::jsonlarge
