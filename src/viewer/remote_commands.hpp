#pragma once
// The commands on the download copy of a remote file that the CSV and JSONL
// viewers share: the background fetch of the rest of the file, its cancel
// and status, and the discarding of the copy. They work on a registry entry
// with viewer::OpenFileCommon's members, `path` (the copy) and `index`
// (with file_size and remote_etag); the rest comes from an adapter `A`:
//
//   using Files = …;                                    // the registry
//   static constexpr CopyViewer kViewer;                // fixed facts of the viewer
//   static uint64_t count(const Entry&);                // rows (lines) of the copy now
//   static bool same_units(const Entry&, const Entry&); // two views end units at the same bytes
//   static std::function<std::optional<size_t>(std::string_view)> complete_prefix(const Entry&);
//   static Status extend(Index&, const std::filesystem::path& copy, uint64_t from);  // Index: of `index`
//   static void save_index(const std::filesystem::path& copy, const Index&);        // to the cache
//   static void remove_index(const std::filesystem::path& copy);             // from the cache
//   static bool index_cached(const std::filesystem::path& copy);
//   static void fetched_all(Files&, const std::string& id);  // after the whole file is in
//
// No registry lock is held across disk or network work: an index is copied
// out under the lock, extended and saved without it, and put back under it.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "viewer/download_copy.hpp"
#include "viewer/file_io.hpp"

namespace fw::viewer {

// What a viewer's copy commands say about themselves.
struct CopyViewer {
  const char* log_target;      // where a failed fetch is logged
  std::string_view count_key;  // the status key of the row count: "numRows" or "numLines"
  bool reports_index_cached;   // the status says whether the index is in its cache
};

// The entry type of a registry of open files.
template <class Files>
using EntryOf = typename decltype(Files::items)::mapped_type::element_type;

// The furthest another open view of the same copy has indexed, counting
// only views that end their units (records, lines) where this one does.
template <class A>
uint64_t shared_copy_end(typename A::Files& files, const std::string& id, const std::filesystem::path& copy) {
  std::lock_guard lock(files.mutex);
  auto self = files.items.find(id);
  if (self == files.items.end()) return 0;
  uint64_t end = 0;
  for (const auto& [other_id, other] : files.items) {
    if (other_id == id || other->source.is_local() || std::filesystem::path(other->path) != copy) continue;
    if (!A::same_units(*self->second, *other)) continue;
    end = std::max<uint64_t>(end, other->index.file_size);
  }
  return end;
}

// Extends the entry's index over the bytes appended to its copy since
// `from`, outside the registry lock; with `save` also writes it to the cache.
// Fails when the entry's index moved meanwhile (it is then left as it is).
template <class A>
Status index_appended(typename A::Files& files, const std::string& id, const std::filesystem::path& copy, uint64_t from,
                      bool save) {
  decltype(EntryOf<typename A::Files>::index) index;
  {
    std::lock_guard lock(files.mutex);
    FW_TRY(auto entry, find_entry(files, id));
    index = entry->index;
  }
  const uint64_t before = index.file_size;
  FW_TRY_STATUS(A::extend(index, copy, from));
  {
    std::lock_guard lock(files.mutex);
    FW_TRY(auto entry, find_entry(files, id));
    if (entry->index.file_size != before)
      return fail(ErrorKind::ChangedOnDisk,
                  "The file was indexed again while more of it was being read. Fetch the rest again.");
    entry->index = index;
  }
  if (save) A::save_index(copy, index);
  return {};
}

// Fetches the rest of a preview into its copy; answers only lookup failures
// ("That file is no longer open"), the rest goes to the entry's error slot.
// Returns when the fetch has ended.
template <class A>
Status prefetch(typename A::Files& files, const std::string& id) {
  GrowthJob job;
  std::shared_ptr<PrefetchState> state;
  {
    std::lock_guard lock(files.mutex);
    FW_TRY(auto entry, find_entry(files, id));
    if (entry->source.is_local() || !entry->preview || !entry->prefetch->claim_fresh()) return {};
    job.url = entry->source.url;
    job.copy = entry->path;
    job.start = entry->index.file_size;
    job.etag = entry->index.remote_etag;
    job.total = entry->remote_total_bytes;
    job.complete_prefix = A::complete_prefix(*entry);
    state = entry->prefetch;
  }
  const std::filesystem::path copy = job.copy;
  PrefetchHooks hooks;
  hooks.shared_end = [&] { return shared_copy_end<A>(files, id, copy); };
  hooks.index_appended = [&](uint64_t from, bool save) { return index_appended<A>(files, id, copy, from, save); };
  hooks.finished = [&]() -> Status {
    decltype(EntryOf<typename A::Files>::index) index;
    {
      std::lock_guard lock(files.mutex);
      FW_TRY(auto entry, find_entry(files, id));
      entry->preview = false;
      index = entry->index;
    }
    A::save_index(copy, index);
    A::fetched_all(files, id);
    return {};
  };
  run_prefetch(std::move(job), state, hooks, A::kViewer.log_target);
  return {};
}

// Asks the running fetch to stop. "That file is no longer open" for an
// unknown id.
template <class A>
Status prefetch_cancel(typename A::Files& files, const std::string& id) {
  std::lock_guard lock(files.mutex);
  FW_TRY(auto entry, find_entry(files, id));
  entry->prefetch->stop.store(true);
  return {};
}

// {running, bytesFetched, bytesTotal, <count>, preview, error, stopping}
// and, when the adapter reports it, indexCached.
template <class A>
Result<nlohmann::ordered_json> prefetch_status(typename A::Files& files, const std::string& id) {
  Json o;
  std::filesystem::path copy;
  {
    std::lock_guard lock(files.mutex);
    FW_TRY(auto entry, find_entry(files, id));
    const bool running = entry->prefetch->running.load(std::memory_order_acquire);
    const auto total = entry->remote_total_bytes;
    o["running"] = running;
    o["bytesFetched"] = entry->index.file_size;
    o["bytesTotal"] = total ? Json(*total) : Json(nullptr);
    o[std::string(A::kViewer.count_key)] = A::count(*entry);
    o["preview"] = entry->preview;
    const auto error = entry->prefetch->error();
    o["error"] = error && !error->empty() ? Json(*error) : Json(nullptr);
    o["stopping"] = running && entry->prefetch->stop.load();
    copy = entry->path;
  }
  if (A::kViewer.reports_index_cached) o["indexCached"] = A::index_cached(copy);
  return o;
}

// Stops a fetch and deletes the copy and its cached index; the entry stays.
template <class A>
Status reset_cache(typename A::Files& files, const std::string& id) {
  std::filesystem::path copy;
  bool local = false;
  {
    std::lock_guard lock(files.mutex);
    FW_TRY(auto entry, find_entry(files, id));
    entry->prefetch->stop.store(true);
    copy = entry->path;
    local = entry->source.is_local();
  }
  return discard_copy(local, copy, [&] { A::remove_index(copy); });
}

}  // namespace fw::viewer
