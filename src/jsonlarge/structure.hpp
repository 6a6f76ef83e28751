#pragma once
// The nesting of containers at line starts of a formatted copy, and the
// reading machinery that the inspection of a line shares with it: strings
// and values skipped or captured through a PositionReader.
#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/result.hpp"
#include "jsonlarge/jl_io.hpp"
#include "jsonlarge/position_reader.hpp"

namespace fw::jsonlarge {

// One step of a path: a member name or a 0-based element index.
using PathSegment = std::variant<std::string, uint64_t>;
nlohmann::json segment_json(const PathSegment& segment);

// One open object or array.
struct ContainerFrame {
  std::optional<PathSegment> segment;      // where it sits in its parent; none at the top
  std::optional<std::string> pending_key;  // objects: the last member name read
  uint64_t start = 0;                      // offset of the opening bracket
  uint64_t count = 0;                      // arrays: index of the current element
  bool is_array = false;
  bool expects_key = false;  // objects: the next string is a member name
};

// The containers open at one line start of a formatted copy, outermost first.
struct StructureCheckpoint {
  uint64_t offset = 0;
  std::vector<ContainerFrame> stack;
};
using CheckpointList = std::vector<StructureCheckpoint>;

// Checkpoints are taken at line-index blocks at least this far apart.
inline constexpr uint64_t kCheckpointSpacing = 1 << 20;

// A captured token (member name or value preview) as JSON text, quotes
// included. Strings are decoded as JSON strings; when that fails the bytes
// between the first and the last byte are decoded as UTF-8 with replacement.
std::string decode_key_token(std::string_view bytes);
// The segment of the current child of an open container: the element index
// of an array, a copy of the pending member name of an object.
std::optional<PathSegment> child_segment(const ContainerFrame& frame);

// Where a skipped string or value is copied to, up to `limit` bytes.
struct Capture {
  std::string* out = nullptr;
  size_t limit = SIZE_MAX;
  void append(const char* p, size_t n) {
    if (out && out->size() < limit) out->append(p, std::min(n, limit - out->size()));
  }
};

// The reader stands just after an opening quote; moves just past the
// closing quote, honouring backslash escapes. "The document ends inside a
// value." at the end of the file.
Status skip_string(PositionReader& reader, Capture capture = {});
// The reader stands just after the first byte of a value; moves past the
// rest of it. Strings are captured from their opening quote and scalars
// from their first byte, at most 480 bytes; containers are not captured.
Status json_scan_value(PositionReader& reader, unsigned char first, std::string* capture = nullptr);
inline constexpr size_t kCaptureLimit = 480;

// Carries `stack` from offset `from` of the formatted copy to offset `to`
// (a line start). Only quotes, brackets and commas are looked at. Fails with
// the reader's sentences, "The document ends inside a value." or the
// nesting-cap sentence when the stack would pass kMaxIndentDepth frames.
Status replay_structure(const fs::path& path, uint64_t from, uint64_t to, std::vector<ContainerFrame>& stack);

// The checkpoints of a formatted copy: {0, empty} and one at every block
// offset at least 1 MiB past the previous one. "Cancelled" when the flag is
// seen before a checkpoint.
Result<CheckpointList> build_structure_checkpoints(const fs::path& path, const std::vector<Block>& blocks,
                                                   const std::atomic<bool>& cancel);

}  // namespace fw::jsonlarge
