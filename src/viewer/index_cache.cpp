/*
 * Stores index texts on disk under names derived from the indexed path, and keeps their folder
 * within a size limit. A reader calls read, parses the header out of the text, tests it with
 * current against the file state read returned, and calls mark_used on a hit. Modification times
 * link the parts: mark_used renews them, and prune_index_cache deletes in their order after a
 * save. The methods share no state in memory beyond the folder and prefix.
 */
#include "viewer/index_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "app/paths.hpp"
#include "base/atomic_file.hpp"
#include "base/hash.hpp"

namespace fw::viewer {

namespace fs = std::filesystem;

void write_index_stamp(nlohmann::ordered_json& j, const IndexStamp& stamp) {
  j["version"] = stamp.version;
  j["file_size"] = stamp.file_size;
  j["mtime_ms"] = stamp.mtime_ms;
}

fs::path IndexCache::default_dir(std::string_view folder) {
  if (auto data = fw::paths::data_dir()) return *data / folder;
  if (auto tmp = fw::paths::private_temp_dir()) return *tmp / folder;
  return fs::temp_directory_path() / folder;
}

fs::path IndexCache::file_of(const fs::path& indexed) const {
  // Sixteen hex digits and the terminating zero; the zero padding in the format keeps every name
  // the same length.
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a64(utf8_lossy(indexed.native()))));
  return dir_ / (prefix_ + "-" + hash + ".idx");
}

std::optional<CachedIndexText> IndexCache::read(const fs::path& indexed) const {
  // Without the indexed file there is nothing to compare the header with, so this is a miss even
  // if a cache file exists.
  auto file = stat_file(indexed);
  if (!file) return std::nullopt;
  const fs::path cache = file_of(indexed);
  auto cache_stat = stat_file(cache);
  if (!cache_stat) return std::nullopt;
  auto text = read_range_bytes(cache, 0, cache_stat->size);
  if (!text) return std::nullopt;
  return CachedIndexText{std::move(*text), *file};
}

bool IndexCache::current(const IndexStamp& stamp, const FileStat& file, uint64_t version) {
  // Tests for equality, not for a newer time, so a file replaced by an older copy also counts as
  // changed.
  return stamp.version == version && stamp.file_size == file.size && stamp.mtime_ms == file.mtime_ms;
}

// Null times set both access and modification time to the present.
void IndexCache::mark_used(const fs::path& indexed) const {
  ::utimensat(AT_FDCWD, file_of(indexed).c_str(), nullptr, 0);
}

void IndexCache::save(const fs::path& indexed, std::string_view text) const { save(indexed, single_piece(text)); }

void IndexCache::save(const fs::path& indexed, const std::function<std::string_view()>& next_piece) const {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) return;
  (void)write_file_atomically(file_of(indexed), next_piece);
  // Runs after the write so that the new file counts towards the limit; it also runs when the
  // write failed.
  prune_index_cache(dir_);
}

void IndexCache::remove(const fs::path& indexed) const {
  // The error_code overload does not throw, and a file already gone is no error.
  std::error_code ec;
  fs::remove(file_of(indexed), ec);
}

bool IndexCache::exists(const fs::path& indexed) const {
  std::error_code ec;
  return fs::exists(file_of(indexed), ec);
}

void prune_index_cache(const fs::path& dir, uint64_t max_bytes) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A folder that is missing or cannot be listed leaves nothing to prune.
  if (ec) return;
  struct Entry {
    fs::path path;
    int64_t mtime_ns;
    uint64_t size;
  };
  std::vector<Entry> entries;
  uint64_t total = 0;
  const auto now = fs::file_time_type::clock::now();
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // Temporaries of a save that never finished (the process ended during
    // it) are removed once they are an hour old.
    const std::string name = it->path().filename().string();
    if (name.rfind('.', 0) == 0 && name.find(".idx.tmp-") != std::string::npos) {
      std::error_code tec;
      const auto written = fs::last_write_time(it->path(), tec);
      // A younger temporary may belong to a save still in progress, whose rename would fail
      // without it.
      if (!tec && now - written > std::chrono::hours(1)) fs::remove(it->path(), tec);
      continue;
    }
    if (it->path().extension() != ".idx") continue;
    struct stat st;
    if (::stat(it->path().c_str(), &st) != 0) continue;
    // Whole nanoseconds keep files written within the same second in order: 5 s and 7 ns become
    // 5000000007.
    const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    entries.push_back({it->path(), mtime, static_cast<uint64_t>(st.st_size)});
    total += static_cast<uint64_t>(st.st_size);
  }
  if (total <= max_bytes) return;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.mtime_ns < b.mtime_ns; });
  for (const auto& e : entries) {
    // With a limit of 64 and sizes 30, 20 and 25 from oldest to newest, the total of 75 drops to
    // 45 after the first deletion and the other two stay.
    if (total <= max_bytes) break;
    std::error_code rm;
    // Only a file this call really deleted lowers the total; after a failure the next oldest is
    // tried.
    if (fs::remove(e.path, rm) && !rm) total -= e.size;
  }
}

}  // namespace fw::viewer
