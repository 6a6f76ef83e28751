#pragma once
// The sparse line index of a text file: a checkpoint (byte offset, line
// number) every 512 lines or 256 KiB, so that a line is reached by reading
// at most about one block. Shared by the JSONL viewer (which caches it on
// disk beside the suspect-line profile) and the large JSON inspector (which
// indexes its formatted copies in memory).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "viewer/file_io.hpp"
#include "viewer/range_scan.hpp"

namespace fw::jsonl {

namespace fs = std::filesystem;

// One checkpoint: `byte_offset` is always the first byte of a line and
// `first_line` that line's 0-based number.
struct Block {
  uint64_t byte_offset = 0;
  uint64_t first_line = 0;
};

inline constexpr uint64_t kBlockLines = 512;
inline constexpr uint64_t kBlockSpan = 256 * 1024;
// At most this many suspect line numbers are listed; the total counts all.
inline constexpr size_t kMaxSuspectLines = 1000;
// The cache format's version. 2: a byte-order mark no longer makes line 0 a
// suspect line (an index of version 1 would list it).
inline constexpr uint32_t kIndexVersion = 2;

struct LineIndex {
  uint32_t version = kIndexVersion;
  uint64_t file_size = 0;
  int64_t mtime_ms = 0;
  // Ascending in both members; the first is (0, 0). A new block starts at
  // the first line start where 512 lines or 256 KiB have passed since the
  // previous one; a parallel scan also starts one at the first line start of
  // each of its ranges.
  std::vector<Block> blocks;
  // Line feeds, plus 1 when bytes follow the last one (0 for an empty file).
  uint64_t num_lines = 0;
  // Lines whose first byte (for line 0, past a byte-order mark) is not "{"
  // (they cannot be JSONL records): the
  // first 1,000 numbers and the total. Lines that hold a range boundary of a
  // parallel scan and an unterminated last line are not examined.
  std::vector<uint64_t> suspect_lines;
  uint64_t suspect_total = 0;
  // Longest examined line in bytes (a carriage return before the line feed
  // counts).
  uint64_t max_line_bytes = 0;
  uint64_t scan_ms = 0;
  // ETag of the remote file whose download copy this indexes.
  std::optional<std::string> remote_etag;
};

// Progress of a scan: the shared scan progress (bytes read, the file's size,
// the flag that asks it to stop; it then fails with "cancelled"), with the
// name the large JSON inspector's jobs count under. Written by the scan,
// read by status polls without a lock.
struct ScanProgress : viewer::ScanProgress {
  std::atomic<uint64_t>& bytes_done = bytes_scanned;
};

// Files from this size on are scanned in min(available parallelism, 8)
// ranges on threads of their own.
inline constexpr uint64_t kParallelIndexBytes = viewer::kParallelScanMinBytes;

// Reads the whole file (the shared range scan) and answers its index; an
// empty file gets the single block (0, 0). Fails with "Cannot stat file: {}",
// "Cannot open file: {}", "Read failed: {}", "cancelled" or "scan thread
// panicked".
Result<LineIndex> jsonl_index_build(const fs::path& path, viewer::ScanProgress& progress);
// The JSONL viewer's build: the same, but an empty file has no blocks.
Result<LineIndex> jsonl_index_build(const fs::path& path);

// Extends the index over bytes appended to its file since `from` (the old
// `file_size`). When the old end was inside an unterminated last line, that
// line is scanned again from its start and counted once. On error the index
// is unchanged.
Status jsonl_index_extend(LineIndex& index, const fs::path& path, uint64_t from);

// The block to start from for a line: the one whose first line equals it,
// else the last one before it, else (0, 0).
Block block_for_line(const std::vector<Block>& blocks, uint64_t line);
// The same by byte offset.
Block block_for_offset(const std::vector<Block>& blocks, uint64_t offset);

// --- The on-disk cache of the JSONL viewer --------------------------------

// `jsonl-index` in the data folder (the private temporary folder when that
// cannot be found). Not created here.
fs::path jsonl_index_dir();
// "jsonl-" + the FNV-1a 64 of the path's text as 16 hex digits + ".idx".
fs::path jsonl_index_cache_path(const fs::path& dir, const fs::path& path);
// The cached index when it is of kIndexVersion, its size and modification
// time match the file now and its counts can describe a file of that size
// (lines, checkpoints, suspect lines, the longest line); nothing otherwise
// (never an error), so the caller rebuilds. A hit marks the cache file as
// just used.
std::optional<LineIndex> jsonl_index_load(const fs::path& dir, const fs::path& path);
// Writes the cache file (viewer/index_cache.hpp), then prunes the folder to
// 64 MiB of ".idx" files, oldest first. Failures only cost a rescan later,
// so they are ignored.
void jsonl_index_save(const fs::path& dir, const fs::path& path, const LineIndex& index);
void jsonl_index_remove(const fs::path& dir, const fs::path& path);
// Serialised form of the cache file, and its reader (nothing when a required
// key is missing, a key repeats or a type is wrong).
std::string jsonl_index_to_text(const LineIndex& index);
std::optional<LineIndex> jsonl_index_from_text(const std::string& text);

struct IndexTaskResult {
  LineIndex index;
  bool cached = false;
};
// The index job of an open: the cached index, or a fresh build that is then
// cached.
Result<IndexTaskResult> jsonl_index_task(const fs::path& dir, const fs::path& path);

// --- Reading lines by number ------------------------------------------------

// A UTF-8 byte-order mark at the start of a file belongs to the file, not to
// its first line: every reader of line 0 starts past it, and a save writes
// it again before whatever becomes of that line.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The bytes of the mark at the start of line 0's raw bytes: 3 or 0.
inline size_t byte_order_mark_bytes(std::string_view first_line) {
  return first_line.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
}

// Replacement texts of edited lines, by line number.
using EditedLines = std::map<uint64_t, std::string>;

struct LineSlots {
  std::vector<std::optional<std::string>> lines;  // one per requested number
  uint64_t bytes_read = 0;
};
// Reads the lines (numbers ascending) through the nearest checkpoints, one
// read per run of consecutive numbers; invalid UTF-8 becomes U+FFFD, line
// ends ("\r", "\n") are cut and line 0 starts past a byte-order mark. Edited lines answer their edited text, also past
// the end of the file. Reads go to `file` (a path, or an open file's shared
// descriptor). Fails with "Cannot open file: {}" or "Read failed: {}" (reads
// are positioned, so no seek can fail).
Result<LineSlots> jsonl_read_line(const viewer::RangeSource& file, const LineIndex& index, const EditedLines& edited,
                                  const std::vector<uint64_t>& numbers);
Result<std::optional<std::string>> jsonl_line_text(const viewer::RangeSource& file, const LineIndex& index,
                                                   const EditedLines& edited, uint64_t line);

// Where the text of line `line` lies in the file as jsonl_read_line cuts it
// (line end and CRs before it left out): [first, second). Found by reading
// forward from the nearest checkpoint in pieces, so a line of any length
// costs a piece buffer; none for a line past the end. Fails with "Cannot
// open file: {}" or "Read failed: {}".
Result<std::optional<std::pair<uint64_t, uint64_t>>> jsonl_line_range(const viewer::RangeSource& file,
                                                                      const LineIndex& index, uint64_t line);

}  // namespace fw::jsonl
