#pragma once
// Download copies of remote files, shared by the CSV and JSONL viewers. A
// remote file is read through a local copy of a prefix of it that grows by
// Range requests; everything else in the viewers reads local files only.
//
// The rules that hold for every copy, whichever viewer made it:
//  - only http and https, before the request and on every redirect (the
//    HTTP client checks each hop), at most 10 redirects, a connect limit and
//    a stall limit on every wait for data;
//  - copies live in a folder of the private temporary folder (0700, ours,
//    never a symlink) and are created 0600 without following links;
//  - one download per copy path across the process (CopyLease);
//  - growth sends If-Range with the validator the copy was made from and
//    checks that the answer starts where it was asked to, so a file changed
//    on the server is never spliced into an older copy;
//  - sentences and log lines name the host only: a presigned query string
//    is a secret.
//
// What differs between the viewers (folder and file names, the wording of a
// few sentences, where a pending buffer may be cut) is passed in.
// Everything here blocks: call it from a worker thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "base/fd.hpp"

namespace fw::http {
struct Failure;
struct ResponseHead;
}  // namespace fw::http

namespace fw::viewer {

inline constexpr uint64_t kFirstFetchBytes = 8388608;     // 8 MiB
inline constexpr uint64_t kGrowthWriteBytes = 4194304;    // a growth writes once this much is pending
inline constexpr uint64_t kIndexSaveDistance = 67108864;  // 64 MiB between saves of a growing index

// Time limits of remote reads. Process-wide so that the tests can shorten
// them; the defaults are what users get.
struct RemoteLimits {
  std::chrono::seconds stall{30};    // longest silence while waiting for data
  std::chrono::seconds probe{20};    // a whole probe request
  std::chrono::seconds connect{30};  // connecting one connection
};
RemoteLimits remote_limits();
void set_remote_limits(const RemoteLimits& limits);

// The 64-bit FNV-1a hash of the bytes as 16 lower-case hexadecimal digits.
std::string fnv1a64_hex(std::string_view bytes);

// `{folder}/{fnv1a64_hex(url)}{suffix}` in the private temporary folder; the
// folder is created private. Error: "Cannot create the download directory: {}".
Result<std::filesystem::path> download_copy_path(std::string_view folder, std::string_view url,
                                                 std::string_view suffix);

// Refuses anything but an absolute http or https address.
Status check_remote_url(std::string_view url);

// The address as sentences may show it: scheme and host (with port) only.
std::string url_for_messages(std::string_view url);
// The HTTP client's description of a failure, naming the host only.
std::string client_error_text(const http::Failure& failure, std::string_view url);
// describe_http_error of a failure, naming the host only.
std::string describe_failure(const http::Failure& failure, std::string_view url);

// ---- range probe ------------------------------------------------------------

struct RangeProbe {
  std::optional<uint64_t> total;
  std::optional<std::string> etag;
  bool ranges = false;
};

// A header value when every byte is visible ASCII or a tab.
std::optional<std::string> usable_header(const http::ResponseHead& head, std::string_view lower_name);
// A Content-Range value "bytes first-last/total" (total may be "*"); none
// when it is not one or last is before first.
struct ContentRange {
  uint64_t first = 0, last = 0;
  std::optional<uint64_t> total;
};
std::optional<ContentRange> parse_content_range(std::string_view value);

// How a probe words a request that got no answer (the CSV viewer describes
// the failure, the JSONL viewer quotes the client).
enum class ProbeWording { Describe, ClientText };

// HEAD, then GET of byte 0 when HEAD gives no usable length. Neither body is
// read. Errors: "Cannot create HTTP client: {}", the no-answer sentence,
// "That URL returned {} — check the address, and that any signature has not
// expired."
Result<RangeProbe> range_probe(const std::string& url, ProbeWording wording);

// ---- one streamed GET ---------------------------------------------------------

// "{status} {reason}", e.g. "404 Not Found".
std::string status_text(int status);

struct GetRequest {
  std::string url;
  std::optional<std::string> range;     // the Range header's value
  std::optional<std::string> if_range;  // the If-Range header's value
  const std::atomic<bool>* stop = nullptr;
  // The sentence for a request that got no response.
  std::function<std::string(const http::Failure&)> no_response;
};

// How a GET ended without failing.
enum class GetEnd {
  Complete,  // the body was read to its end
  Enough,    // on_chunk answered kEnough
  Stopped,   // the stop flag was seen
};

// The Status on_chunk answers to stop reading without an error.
Status enough();

// Streams one GET. `on_head` sees the final response first (its failure is
// the answer); `on_chunk` each piece of the body. A wait for data longer than
// the stall limit fails with "The connection stalled — nothing arrived for
// {} seconds."; a broken body with "Network error: {}".
Result<GetEnd> stream_get(const GetRequest& request, const std::function<Status(const http::ResponseHead&)>& on_head,
                          const std::function<Status(std::string_view)>& on_chunk);

// Checks the answer to a Range request that starts at `start`: a 2xx other
// than 206 is refused with `ignored_sentence`; an answer for another version of the file (If-Range
// fell back to the whole file, another ETag, another total) or another
// starting byte is refused. Answers whether the body is a part (206).
// `whole_at_zero`: a plain 200 is the whole file when `start` is 0.
Result<bool> check_range_answer(const http::ResponseHead& head, uint64_t start, const std::optional<std::string>& etag,
                                std::optional<uint64_t> known_total, std::string_view ignored_sentence,
                                bool whole_at_zero);

// The sentence for a remote file that changed under its copy.
std::string_view changed_on_server_sentence();

// The validator If-Range may carry: a strong ETag.
std::optional<std::string> if_range_validator(const std::optional<std::string>& etag);

// ---- the copy on disk -------------------------------------------------------------

// A copy being written from its start: created or emptied, 0600, no links
// followed. Errors name `write_prefix` ("Cannot write the download: ") with
// the system's text; a failed flush is "Sync failed: {}".
class CopyWriter {
 public:
  static Result<CopyWriter> create(const std::filesystem::path& path, std::string_view write_prefix);
  CopyWriter(CopyWriter&& other) noexcept = default;
  CopyWriter& operator=(CopyWriter&&) = delete;
  CopyWriter(const CopyWriter&) = delete;
  Status write(std::string_view bytes);
  Status sync();

 private:
  CopyWriter(Fd fd, std::string prefix) : fd_(std::move(fd)), prefix_(std::move(prefix)) {}
  Fd fd_;
  std::string prefix_;
};

// Creates or empties the copy (0600, no links followed) and writes the bytes;
// with `sync` flushes them to disk. Errors: `write_prefix` + the system's
// text, "Sync failed: {}".
Status write_new_copy(const std::filesystem::path& path, std::string_view bytes, std::string_view write_prefix,
                      bool sync = true);
// Cuts the file back to `length` when it is longer; a missing file is left
// alone. Error: "Could not discard an incomplete tail: {}".
Status truncate_download(const std::filesystem::path& path, uint64_t length);

// Exclusive use of one copy path in this process. A first download waits for
// another first download of the same copy and then goes on (it usually finds
// the copy to reuse); anything that meets a growing copy is refused at once,
// since a growth may run for as long as the file is large.
class CopyLease {
 public:
  enum class Use { Open, Growth };
  static Result<CopyLease> acquire(const std::filesystem::path& path, Use use);
  CopyLease(CopyLease&& other) noexcept;
  CopyLease& operator=(CopyLease&& other) noexcept;
  CopyLease(const CopyLease&) = delete;
  CopyLease& operator=(const CopyLease&) = delete;
  ~CopyLease();

 private:
  explicit CopyLease(std::string key) : key_(std::move(key)) {}
  void release() noexcept;
  std::string key_;
};

// ---- growing a copy ------------------------------------------------------------------

// One background growth: read the rest of the remote file from `start` and
// append it to the copy in complete units.
struct GrowthJob {
  std::string url;
  std::filesystem::path copy;
  uint64_t start = 0;
  // The end of what another view of the same copy has fetched and indexed:
  // those bytes are kept and indexed here rather than cut and fetched again.
  uint64_t shared_end = 0;
  std::optional<std::string> etag;  // the version the copy was made from
  std::optional<uint64_t> total;    // the remote size learnt at open
  std::shared_ptr<std::atomic<bool>> stop;
  // The length of the longest prefix of pending bytes that ends a unit (a
  // record, a line), or none.
  std::function<std::optional<size_t>(std::string_view pending)> complete_prefix;
  // After each synced append of [from, to): index the new bytes. Its failure
  // ends the growth.
  std::function<Status(uint64_t from, uint64_t to)> after_write;
};

enum class GrowthEnd { Finished, Stopped };

// Cuts the copy back to `start` (or keeps it up to `shared_end`, indexing
// those bytes first), sends GET with Range from there (and
// If-Range), and appends whenever at least 4 MiB are pending, up to the
// last complete unit; at the end of the body appends the rest. Errors: the
// sentences of stream_get and check_range_answer, "Could not read the rest
// of the file: {}", "That URL returned {}.", "This host ignores range
// requests, so the rest of the file cannot be read incrementally.", those of
// append_download_chunk, and a body that ends before the known total.
Result<GrowthEnd> grow_copy(const GrowthJob& job);

// Deletes the copy of a remote file and, through `remove_index`, its cached
// index. Errors: "This is a local file — there is no downloaded copy to
// discard.", "Could not remove the downloaded copy: {}".
Status discard_copy(bool local, const std::filesystem::path& copy, const std::function<void()>& remove_index);

// Appends to an existing copy (no links followed) and syncs it. Answers the
// number of bytes written. Errors: "Cannot append to the download: {}",
// "Sync failed: {}".
Result<uint64_t> append_download_chunk(const std::filesystem::path& path, std::string_view bytes);

// ---- background fetches ------------------------------------------------------------

// The background fetch of one open remote file. Every copy of a viewer's
// entry shares it, so a stop given through the registry reaches a fetch
// that runs on a copy.
class PrefetchState {
 public:
  std::atomic<bool> stop{false};
  std::atomic<bool> running{false};

  // Marks a fetch as running; false when one runs already.
  bool claim();
  // The claim of a background fetch, which also clears the stop flag and the
  // last error.
  bool claim_fresh();
  // The failure of the last background fetch, none when it ended well.
  std::optional<std::string> error() const;
  void set_error(std::optional<std::string> text);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> error_;
};

// Clears the running flag on every way out of a fetch.
class RunningGuard {
 public:
  explicit RunningGuard(std::shared_ptr<PrefetchState> state) : state_(std::move(state)) {}
  RunningGuard(const RunningGuard&) = delete;
  RunningGuard& operator=(const RunningGuard&) = delete;
  ~RunningGuard();

 private:
  std::shared_ptr<PrefetchState> state_;
};

// What a background growth does to the viewer's entry.
struct PrefetchHooks {
  // The end of what another view of the same copy has indexed; asked once
  // the growth holds the copy.
  std::function<uint64_t()> shared_end;
  // Indexes the bytes appended since `from`; with `save`, also writes the
  // index to its cache (every kIndexSaveDistance bytes).
  std::function<Status(uint64_t from, bool save)> index_appended;
  // After the whole file is in.
  std::function<Status()> finished;
};

// Runs one background growth of `job` (its `shared_end`, `stop` and
// `after_write` are set here) under a growth lease of the copy, keeps how it
// ended in the state (a failure also in the log under `log_target`) and
// clears the running flag, which the caller has claimed.
void run_prefetch(GrowthJob job, const std::shared_ptr<PrefetchState>& state, const PrefetchHooks& hooks,
                  const char* log_target);

// ---- pruning at start-up ----------------------------------------------------------

inline constexpr int64_t kDownloadMaxIdleSeconds = 604800;         // 7 days
inline constexpr uint64_t kDownloadMaxTotalBytes = 4294967296ULL;  // 4 GiB

// Removes old download copies of remote JSONL and CSV files from the private
// temporary folder: files unused (the later of modification and access time)
// for more than 7 days, then the least recently used while the rest exceed
// 4 GiB. Never fails; run on a thread of its own at each launch.
void prune_temp_downloads();

// The same over the folders `fennowick-jsonl` and `fennowick-csv` in `base`,
// with `now` in seconds since 1970.
void prune_download_folders(const std::filesystem::path& base, int64_t now,
                            uint64_t max_total = kDownloadMaxTotalBytes);

}  // namespace fw::viewer
