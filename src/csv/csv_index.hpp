#pragma once
// The sparse record index of a CSV file. A file of many gigabytes opens at
// once because the viewer never holds it: it keeps checkpoints (`Block`s) of
// record starts, at most 512 records or 256 KiB apart, and reads any record
// by seeking to the nearest Block before it and counting records forward.
//
// The index is built by one scan, in parallel byte ranges for files of 8 MiB
// and more. Each range is scanned under both possible quote states at its
// start, so no preliminary pass is needed; the states are chosen while the
// ranges are stitched in order. The index is cached as compact JSON in the
// folder `csv-index` (viewer/index_cache.hpp) and reused while the file's
// size and modification time and the delimiter and quote are unchanged.
//
// All operations are synchronous file work: run them off the event loop.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/result.hpp"
#include "viewer/range_scan.hpp"

namespace fw::csv {

using viewer::ScanProgress;

// Record `first_record` begins at byte `byte_offset`.
struct Block {
  uint64_t byte_offset = 0;
  uint64_t first_record = 0;
  bool operator==(const Block&) const = default;
};

// Invariants of a finished index: Blocks ascend (by record and offset), no
// two share a record, every record is below `num_records`, and the first
// Block is (0, 0) unless the file is empty (then there are none).
struct RecordIndex {
  uint32_t version = 1;
  uint64_t file_size = 0;
  uint64_t mtime_ms = 0;
  uint8_t delimiter = ',';
  uint8_t quote = '"';
  std::vector<Block> blocks;
  uint64_t num_records = 0;       // header and trailing record included
  uint64_t max_record_bytes = 0;  // longest measured record, without its LF
  uint64_t trailing_bytes = 0;    // bytes after the last LF outside quotes
  uint64_t scan_ms = 0;
  std::optional<std::string> remote_etag;
};

// A Block is recorded once this many records, or bytes, lie behind the
// previous one.
inline constexpr uint64_t kBlockRecords = 512;
inline constexpr uint64_t kBlockBytes = 262144;

// The outcome of scanning one byte range under one assumed quote state at its
// start. Checkpoints are (record ends seen so far in the range, offset of the
// record that starts there), kept as pairs of LEB128 differences from the
// previous one (from (0, start of the range)): some 4 bytes each instead of
// 16, so the scans of a file of tiny records cost a fraction of its index.
// They are held in pieces of kPieceBytes, each of whole pairs, so the list
// grows without copying what it holds or leaving smaller copies behind.
struct RangeScan {
  static constexpr size_t kPieceBytes = 65536;
  std::vector<std::string> checkpoints;
  uint64_t checkpoint_count = 0;
  uint64_t range_start = 0;
  uint64_t records = 0;
  uint64_t max_record_bytes = 0;
  uint64_t trailing_bytes = 0;
  bool ends_in_quotes = false;

  // Visits every checkpoint in order as (records, offset).
  template <class Visit>
  void for_each_checkpoint(Visit&& visit) const {
    uint64_t records_so_far = 0, offset = range_start;
    for (const std::string& piece : checkpoints) {
      const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
      const auto* end = p + piece.size();
      auto next = [&] {
        uint64_t v = 0;
        for (unsigned shift = 0; p < end; shift += 7) {
          const unsigned char b = *p++;
          v |= uint64_t{b & 0x7Fu} << shift;
          if (!(b & 0x80)) break;
        }
        return v;
      };
      while (p < end) {
        records_so_far += next();
        offset += next();
        visit(records_so_far, offset);
      }
    }
  }
};

// Scans [start, end). Answers (starts outside quotes, starts inside quotes).
// `measure_first`: the record at `start` is known to begin there, so its
// length counts. Errors: "Cannot open file: {}", "Read failed: {}",
// "cancelled".
Result<std::pair<RangeScan, RangeScan>> csv_index_scan_range(const std::string& path, uint64_t start, uint64_t end,
                                                             bool measure_first, char delimiter, char quote,
                                                             ScanProgress& progress);

// Builds the index of a whole file, in parallel ranges from 8 MiB on.
// Errors: "Cannot stat file: {}", the scan's errors, "scan thread panicked".
Result<RecordIndex> csv_index_build(const std::string& path, char delimiter, char quote, ScanProgress& progress);
// The same with a given number of ranges (tests compare range counts).
Result<RecordIndex> csv_index_build_with_ranges(const std::string& path, char delimiter, char quote,
                                                ScanProgress& progress, unsigned ranges);

// Extends the index over bytes appended to the file since `start` (the old
// `file_size`, where its last record ended with an LF). On error the index
// is unchanged.
Status csv_index_extend(RecordIndex& index, const std::string& path, uint64_t start);

// Drops an unterminated last record. Answers whether the index changed and
// its `file_size` afterwards; the caller then cuts the file to that size.
std::pair<bool, uint64_t> csv_index_drop_tail(RecordIndex& index);

// The cache folder: `csv-index` in the data folder (the private temporary
// folder when that cannot be resolved).
std::filesystem::path csv_index_dir();
// "csv-{FNV-1a of the path, 16 hex digits}.idx" in the folder.
std::filesystem::path csv_index_cache_path(const std::filesystem::path& dir, const std::string& path);

// The compact JSON of the cache file, keys in their fixed order.
std::string csv_index_to_json(const RecordIndex& index);
// Parses a cache file's text and checks its consistency (Blocks ascending,
// first Block at 0, offsets and records within the file, counts that fit);
// none for anything broken.
std::optional<RecordIndex> csv_index_from_json(std::string_view text);

// The cached index when it is valid for the file (same size, modification
// time, delimiter and quote, version 1), else none; never an error. A hit
// marks the cache file as just used.
std::optional<RecordIndex> csv_index_load(const std::filesystem::path& dir, const std::string& path, char delimiter,
                                          char quote);
// Writes the index through a temporary file and a rename, then prunes the
// folder to 64 MiB of index files. Failures are not reported.
void csv_index_save(const std::filesystem::path& dir, const std::string& path, const RecordIndex& index);
// Deletes the cache file; a failure is ignored.
void csv_index_remove(const std::filesystem::path& dir, const std::string& path);

// The cached index, or a new build that is then saved. The flag tells whether
// it came from the cache.
Result<std::pair<RecordIndex, bool>> csv_index_task(const std::filesystem::path& dir, const std::string& path,
                                                    char delimiter, char quote);

}  // namespace fw::csv
