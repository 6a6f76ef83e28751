/*
 * Keeps local copies of remote JSONL files and lets an open preview grow. jsonl_fetch_remote
 * reuses or downloads a copy, whole or just its first part; jsonl_extend later adds one more
 * piece, extends the line index over it and merges the newly sampled columns into the open file.
 * In jsonl_extend the open file is read and changed under the mutex, while the download and the
 * scans run outside it on copies of its state. Prefetch, cancel, status and reset go to the
 * viewer's shared templates, with JsonlRemote supplying the JSONL side.
 */
#include "jsonl/jsonl_remote.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/helpers.hpp"
#include "app/log.hpp"
#include "app/paths.hpp"
#include "app/task.hpp"
#include "http/http_client.hpp"
#include "jsonl/jsonl_service.hpp"
#include "viewer/remote_commands.hpp"
#include "viewer/remote_open.hpp"

namespace fw::jsonl {

using OJson = nlohmann::ordered_json;

// ---- download copies --------------------------------------------------------------

namespace {

constexpr const char* kLogTarget = "fennowick::jsonl::jsonl_remote";
constexpr std::string_view kCopyFolder = "fennowick-jsonl";
constexpr std::string_view kPartialSuffix = "-stream.jsonl";

std::optional<uint64_t> regular_size(const std::filesystem::path& path) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link at this path counts as no regular file even
  // when it points to one.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

// The length through the last line feed, or none.
std::optional<size_t> through_last_line_feed(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  const void* p = ::memrchr(bytes.data(), '\n', bytes.size());
  if (!p) return std::nullopt;
  // The 1 keeps the line feed itself: in ab\ncd it is at index 2 and the answer is 3.
  return static_cast<size_t>(static_cast<const char*>(p) - bytes.data()) + 1;
}

}  // namespace

Result<std::filesystem::path> jsonl_download_path(const std::string& url, bool partial) {
  return viewer::download_copy_path(kCopyFolder, url, partial ? kPartialSuffix : "-full.jsonl");
}

namespace {

// The whole remote file into the copy at `path`, written as it arrives.
Status download_whole(const std::string& url, const std::filesystem::path& path,
                      const std::function<std::string(const http::Failure&)>& no_response) {
  viewer::GetRequest request;
  request.url = url;
  request.no_response = no_response;
  // Filled only once the head has shown a 2xx status, so an error answer never creates or
  // overwrites the copy. on_chunk dereferences it and so needs the head to be handled first.
  std::optional<viewer::CopyWriter> writer;
  auto on_head = [&](const http::ResponseHead& head) -> Status {
    if (head.status < 200 || head.status > 299)
      return fail("That URL returned " + viewer::status_text(head.status) + ".");
    FW_TRY(viewer::CopyWriter w, viewer::CopyWriter::create(path, "Cannot write the download: "));
    writer.emplace(std::move(w));
    return {};
  };
  auto on_chunk = [&](std::string_view chunk) -> Status { return writer->write(chunk); };
  FW_TRY(viewer::GetEnd how, viewer::stream_get(request, on_head, on_chunk));
  (void)how;
  // The result of the sync is the result of the download, so an error at this last step is not
  // lost.
  return writer->sync();
}

}  // namespace

Result<RemoteCopy> jsonl_fetch_remote(const std::string& url, bool full) {
  FW_TRY(viewer::RemoteStart start,
         viewer::start_remote_open(url, kCopyFolder, kPartialSuffix, viewer::ProbeWording::ClientText));
  if (start.reused)
    return RemoteCopy{start.partial, start.preview, false, start.total, start.etag, std::move(start.lease)};

  FW_TRY(viewer::RangeProbe second, viewer::range_probe(url, viewer::ProbeWording::ClientText));
  FW_TRY(std::filesystem::path path, jsonl_download_path(url, !full));
  viewer::FirstFetchWording wording;
  wording.no_response = [&](const http::Failure& f) { return "Download failed: " + viewer::client_error_text(f, url); };
  wording.write_prefix = "Cannot write the preview: ";
  RemoteCopy out{path, false, false, second.total, start.etag, std::move(start.lease)};
  if (full) {
    // The whole copy has a path of its own, so it needs its own lease, taken before anything is
    // written there. It replaces the lease that came with the start.
    FW_TRY(viewer::CopyLease whole, viewer::CopyLease::acquire(path, viewer::CopyLease::Use::Open));
    out.lease = std::move(whole);
    FW_TRY_STATUS(download_whole(url, path, wording.no_response));
  } else {
    // Cut back to the last line feed, also when the whole file arrived.
    FW_TRY(viewer::FirstPart part,
           viewer::fetch_first_part(url, path, second, wording, [](std::string_view held, const viewer::RangeProbe&) {
             return through_last_line_feed(held).value_or(held.size());
           }));
    out.preview = part.preview;
    out.range_ignored = part.range_ignored;
  }
  fw::log::info(kLogTarget, "downloaded a remote file from " + viewer::url_for_messages(url));
  return out;
}

// Columns already shown keep their places; only what sampling found out about them is refreshed.
// With a, b shown and b, c fresh the result is a, b, c. A shown column that the fresh sample lacks
// stays as it was.
std::vector<JsonlColumn> jsonl_merge_columns(const std::vector<JsonlColumn>& current,
                                             const std::vector<JsonlColumn>& fresh) {
  // Holds pointers into `fresh`, which therefore must not change while the map is in use.
  std::unordered_map<std::vector<std::string>, const JsonlColumn*, JsonlPathHash> fresh_by_path;
  fresh_by_path.reserve(fresh.size());
  for (const JsonlColumn& f : fresh) fresh_by_path.try_emplace(f.path, &f);
  std::vector<JsonlColumn> merged = current;
  for (JsonlColumn& c : merged) {
    auto it = fresh_by_path.find(c.path);
    if (it == fresh_by_path.end()) continue;
    const JsonlColumn& f = *it->second;
    c.data_type = f.data_type;
    c.family = f.family;
    c.observed_types = f.observed_types;
    c.present = f.present;
    c.sampled = f.sampled;
    // What remains in the map after this loop are the paths that are not shown yet.
    fresh_by_path.erase(it);
  }
  // Goes through `fresh` and not the map, whose order is unspecified, so new columns are added in
  // the order they were sampled.
  for (const JsonlColumn& f : fresh) {
    if (!fresh_by_path.contains(f.path)) continue;
    merged.push_back(f);
    // The copied index was the column's place in `fresh`; it has to become its place in the merged
    // list.
    merged.back().index = merged.size() - 1;
  }
  return merged;
}

namespace {

// The JSONL side of the shared commands on a download copy.
struct JsonlRemote {
  using Files = JsonlFiles;
  static constexpr viewer::CopyViewer kViewer{jsonl::kLogTarget, "numLines", false};

  static uint64_t count(const OpenFile& file) { return file.index.num_lines; }
  static bool same_units(const OpenFile&, const OpenFile&) { return true; }
  // The same cut as jsonl_extend makes; a piece without a line feed has no complete prefix.
  static std::function<std::optional<size_t>(std::string_view)> complete_prefix(const OpenFile&) {
    return through_last_line_feed;
  }
  static Status extend(LineIndex& index, const std::filesystem::path& copy, uint64_t from) {
    return jsonl_index_extend(index, copy, from);
  }
  static void save_index(const std::filesystem::path& copy, const LineIndex& index) {
    jsonl_index_save(jsonl_index_dir(), copy, index);
  }
  static void remove_index(const std::filesystem::path& copy) { jsonl_index_remove(jsonl_index_dir(), copy); }
  static bool index_cached(const std::filesystem::path&) { return false; }
  static void fetched_all(Files&, const std::string&) {}
};

}  // namespace

// ---- growth commands ------------------------------------------------------------------------------

Result<std::string> jsonl_extend(JsonlFiles& files, const std::string& id) {
  const auto started = std::chrono::steady_clock::now();
  std::string url;
  std::filesystem::path path;
  LineIndex index;
  unsigned depth = kDefaultFlattenDepth;
  EditedLines edited;
  std::optional<uint64_t> total;
  std::shared_ptr<viewer::PrefetchState> state;
  {
    // All that the slow work needs is copied out here, so the mutex is not held during the
    // download or the scans.
    std::lock_guard lock(files.mutex);
    FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, id));
    if (file->source.is_local()) return fail("Only remote files are fetched incrementally.");
    // The claim is tried last, so a file that is no longer a preview never takes it. When there is
    // nothing to fetch or the claim is refused, the present state is answered at once.
    if (!file->preview || !file->prefetch->claim()) return jsonl_file_info(id, *file, true, 0);
    url = file->source.url;
    path = file->path;
    index = file->index;
    depth = file->flatten_depth;
    edited = file->edits.edited;
    total = file->remote_total_bytes;
    state = file->prefetch;
  }
  viewer::RunningGuard guard{state};
  // Growth starts where the index ends, not where the file on disk ends: bytes past this point are
  // not in this index yet.
  const uint64_t start = index.file_size;

  // Everything has arrived already, so only the preview flag is cleared and no request is made.
  if (total && start >= *total) {
    std::lock_guard lock(files.mutex);
    // Looked up again after each unlocked stretch, because the file may have been closed
    // meanwhile; the lookup then ends the command with an error.
    FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, id));
    file->preview = false;
  } else {
    FW_TRY(viewer::CopyLease lease, viewer::CopyLease::acquire(path, viewer::CopyLease::Use::Growth));
    // Bytes another view of the same copy has fetched and indexed are kept
    // and indexed here, not cut and fetched again.
    bool end_reached = false;
    size_t kept = 0;
    // Limited to what is really on disk; a missing copy counts as 0 and leads to a fetch. With
    // start at 1000, another view at 5000 and 4000 bytes on disk, this is 4000 and 3000 bytes are
    // kept.
    uint64_t shared =
        std::min<uint64_t>(viewer::shared_copy_end<JsonlRemote>(files, id, path), regular_size(path).value_or(0));
    if (shared > start) {
      FW_TRY_STATUS(viewer::truncate_download(path, shared));
      kept = static_cast<size_t>(shared - start);
      end_reached = total && shared >= *total;
    } else {
      FW_TRY_STATUS(viewer::truncate_download(path, start));
      viewer::GetRequest request;
      request.url = url;
      // Both ends of a byte range are inclusive, hence the minus 1.
      request.range = http::range_header_value(start, start + viewer::kFirstFetchBytes - 1);
      // If-Range has the host send the part only while the file still matches the validator, so
      // bytes of a changed file are not joined to old ones. At offset 0 there is nothing to join.
      if (start > 0) request.if_range = viewer::if_range_validator(index.remote_etag);
      request.no_response = [&](const http::Failure& f) { return viewer::describe_failure(f, url); };
      // The piece is collected in memory and appended only after the transfer has ended well, so a
      // broken one leaves the copy at `start`.
      std::string held;
      auto on_head = [&](const http::ResponseHead& head) -> Status {
        FW_TRY(bool ranged,
               viewer::check_range_answer(head, start, index.remote_etag, total,
                                          "This host ignores range requests, so more of the file cannot be fetched "
                                          "incrementally. Download it and open the local file instead.",
                                          false));
        (void)ranged;
        return {};
      };
      auto on_chunk = [&](std::string_view chunk) -> Status {
        // Cannot wrap below zero: the transfer is stopped as soon as `held` is full.
        const size_t room = viewer::kFirstFetchBytes - held.size();
        held.append(chunk.substr(0, std::min(room, chunk.size())));
        if (held.size() >= viewer::kFirstFetchBytes) return viewer::enough();
        return {};
      };
      FW_TRY(viewer::GetEnd how, viewer::stream_get(request, on_head, on_chunk));
      (void)how;
      // Less than was asked for means the end of the file, unless the known total says otherwise.
      // With start at 1000, 200 bytes received and a total of 5000, the command fails with "1200
      // of 5000" and appends nothing.
      end_reached = held.size() < viewer::kFirstFetchBytes;
      if (end_reached && total && start + held.size() < *total) {
        return fail("The download ended early: " + std::to_string(start + held.size()) + " of " +
                    std::to_string(*total) + " bytes arrived. Fetch the rest again to continue.");
      }
      // At the end of the file an unterminated last line is kept too. Before that, the cut is at
      // the last line feed; a piece without one is kept whole, or a line longer than a piece would
      // never get any further.
      kept = end_reached ? held.size() : through_last_line_feed(held).value_or(held.size());
      if (kept > 0) {
        FW_TRY(uint64_t written, viewer::append_download_chunk(path, std::string_view(held).substr(0, kept)));
        (void)written;
      }
    }
    // Works on the local index. If it fails, the open file still has its old one, and the next
    // call starts from that end again.
    FW_TRY_STATUS(run_task<bool>("Index task failed: ", [&]() -> Result<bool> {
      FW_TRY_STATUS(jsonl_index_extend(index, path, start));
      return true;
    }));
    FW_TRY(SchemaResult schema, run_task<SchemaResult>("Schema task failed: ",
                                                       [&] { return jsonl_schema_task(path, index, depth, edited); }));
    {
      std::lock_guard lock(files.mutex);
      FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, id));
      // Merges into the columns the file has now, not into a copy from the start of the command.
      file->columns = jsonl_merge_columns(file->columns, schema.columns);
      file->sampled_lines = schema.sampled;
      file->index = index;
      file->preview = !end_reached && kept > 0;
    }
    // Written after the lock is released, so other commands do not wait for the disk.
    jsonl_index_save(jsonl_index_dir(), path, index);
  }
  // Cleared here and not left to the guard, so the flag is already down when jsonl_file_info runs.
  // The release order makes the work above visible to a thread that reads the flag with acquire.
  state->running.store(false, std::memory_order_release);
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, id));
  return jsonl_file_info(id, *file, false, ms_since(started));
}

Status jsonl_prefetch(JsonlFiles& files, const std::string& id) { return viewer::prefetch<JsonlRemote>(files, id); }

Status jsonl_prefetch_cancel(JsonlFiles& files, const std::string& id) {
  return viewer::prefetch_cancel<JsonlRemote>(files, id);
}

Result<OJson> jsonl_prefetch_status(JsonlFiles& files, const std::string& id) {
  return viewer::prefetch_status<JsonlRemote>(files, id);
}

Status jsonl_reset_cache(JsonlFiles& files, const std::string& id) {
  return viewer::reset_cache<JsonlRemote>(files, id);
}

}  // namespace fw::jsonl
