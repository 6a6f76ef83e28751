#pragma once
// The sparse line index of a text file: a checkpoint (byte offset, line
// number) every 512 lines or 256 KiB, so that a line can be reached by
// reading at most one block. Kept in memory only.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "app/result.hpp"
#include "jsonlarge/jl_io.hpp"

namespace fw::jsonlarge {

// One checkpoint: `byte_offset` is always the first byte of a line and
// `first_line` that line's 0-based number.
struct Block {
  uint64_t byte_offset = 0;
  uint64_t first_line = 0;
};

inline constexpr uint64_t kBlockLines = 512;
inline constexpr uint64_t kBlockSpan = 256 * 1024;

struct LineIndex {
  uint32_t version = 1;
  uint64_t file_size = 0;
  int64_t mtime_ms = 0;
  // Ascending in both members; the first is (0, 0). A new block starts at
  // the first line start where 512 lines or 256 KiB have passed since the
  // previous one; a parallel scan also starts one at the first line start of
  // each of its ranges.
  std::vector<Block> blocks;
  // Line feeds, plus 1 when bytes follow the last one (0 for an empty file).
  uint64_t num_lines = 0;
  uint64_t scan_ms = 0;
};

// Files from this size on are scanned in min(available parallelism, 8)
// ranges on threads of their own.
inline constexpr uint64_t kParallelIndexBytes = 8ULL << 20;

// Reads the whole file and answers its index. Counts the bytes read into
// `progress` (total = the file's size) and stops with "cancelled" when its
// flag is set. Fails with "Cannot stat file: {}", "Cannot open file: {}",
// "Cannot seek: {}" or "Read failed: {}".
Result<LineIndex> jsonl_index_build(const fs::path& path, JobProgress& progress);

// The block to start from for a line: the one whose first line equals it,
// else the last one before it, else (0, 0).
Block block_for_line(const std::vector<Block>& blocks, uint64_t line);
// The same by byte offset.
Block block_for_offset(const std::vector<Block>& blocks, uint64_t offset);

}  // namespace fw::jsonlarge
