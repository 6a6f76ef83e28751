#pragma once
// The on-disk cache of the sparse indexes of the CSV and JSONL viewers: one
// small JSON file per indexed file in a folder of the data folder, named by
// the FNV-1a hash of the indexed file's path, written through a temporary
// sibling and a rename, and pruned to 64 MiB, least recently used first. A
// cache file is best effort: one that is missing, unreadable or stale is a
// miss, and failures to write, refresh, prune or delete one are not
// reported. Each viewer writes and parses its own format; both begin with
// the same header (version, file_size, mtime_ms), which decides whether the
// index still describes the file.
//
// All of it is disk work: never call it under a registry lock.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/file_io.hpp"

namespace fw::viewer {

// The cache folder is pruned, oldest first, down to this size.
inline constexpr uint64_t kIndexCacheMaxBytes = 64ull * 1024 * 1024;
inline constexpr uint32_t kIndexCacheVersion = 1;

// The header of every cache file: what the index was built from.
struct IndexStamp {
  uint64_t version = 0;
  uint64_t file_size = 0;
  uint64_t mtime_ms = 0;
};

// Writes the header's three keys, in their order, into an empty object.
void write_index_stamp(nlohmann::ordered_json& j, const IndexStamp& stamp);

// The text of a cache file with the indexed file's size and modification
// time as they are now.
struct CachedIndexText {
  std::string text;
  FileStat file;
};

class IndexCache {
 public:
  // `dir` holds files named "{prefix}-{16 hex digits}.idx".
  IndexCache(std::filesystem::path dir, std::string prefix) : dir_(std::move(dir)), prefix_(std::move(prefix)) {}

  // `folder` in the data folder (the private temporary folder when that
  // cannot be resolved, else the system's). Not created here.
  static std::filesystem::path default_dir(std::string_view folder);

  // The cache file of `indexed`: the hash runs over its path as UTF-8
  // (invalid bytes replaced by U+FFFD).
  std::filesystem::path file_of(const std::filesystem::path& indexed) const;

  // The cache text of `indexed`, none when it or the indexed file cannot be
  // read.
  std::optional<CachedIndexText> read(const std::filesystem::path& indexed) const;
  // Whether an index with this header still describes the file: the
  // version its viewer writes now (`version`: a viewer that changes what its
  // index means bumps its own), same size and modification time.
  static bool current(const IndexStamp& stamp, const FileStat& file, uint64_t version = kIndexCacheVersion);
  // Renews the cache file's modification time after a hit, so pruning spares
  // it longest.
  void mark_used(const std::filesystem::path& indexed) const;

  // Creates the folder, writes the text through a temporary sibling and a
  // rename, then prunes the folder to kIndexCacheMaxBytes.
  void save(const std::filesystem::path& indexed, std::string_view text) const;
  // The same with the text made piece by piece (write_file_atomically).
  void save(const std::filesystem::path& indexed, const std::function<std::string_view()>& next_piece) const;
  void remove(const std::filesystem::path& indexed) const;
  bool exists(const std::filesystem::path& indexed) const;

 private:
  std::filesystem::path dir_;
  std::string prefix_;
};

// Deletes ".idx" files of the folder, least recently modified first (equal
// times keep the listing order), while together they exceed `max_bytes`;
// also temporaries of saves that never finished once they are an hour old.
// Other files are left alone.
void prune_index_cache(const std::filesystem::path& dir, uint64_t max_bytes = kIndexCacheMaxBytes);

}  // namespace fw::viewer
