#pragma once
// Parquet files over HTTP. A remote file is never downloaded whole: the
// reader names the byte ranges it needs, and the file's ByteCache fetches
// what it does not hold with Range requests (close ranges merged, up to 12
// requests at once, one download batch per file at a time) and keeps them in
// memory, evicting the oldest once more than 192 MiB are held.
//
// Every answer to a Range request is checked before its bytes reach the
// decoder: the status, the Content-Range when present (start, length, total)
// and the ETag/Last-Modified the file was opened with, so a file changed on
// the server is reported, never spliced in. Requests follow at most 10
// redirects, http and https only on every hop, with connect and stall
// limits. Sentences and log lines name scheme and host only.
//
// Everything here blocks the calling thread while it waits for the network:
// call it from a worker.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <semaphore>
#include <string>
#include <utility>
#include <vector>

#include "app/result.hpp"
#include "parquet/byte_source.hpp"

namespace fw::http {
class Client;
struct ResponseHead;
}  // namespace fw::http

namespace fw::parquet {

inline constexpr size_t kRangeRequestsInFlight = 12;
inline constexpr uint64_t kMergeGapBytes = 524288;
inline constexpr uint64_t kCacheEvictBytes = 201326592;
inline constexpr int kRangeAttempts = 3;
inline constexpr uint64_t kMaxRangeReserve = 268435456;

// The version identity of a remote file.
struct Validator {
  uint64_t size = 0;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;

  bool operator==(const Validator&) const = default;
};
std::string validator_json(const Validator& v);
// Reads the object form ({size, etag, last_modified}) or the array form.
Result<Validator> validator_from_json(const nlohmann::json& j);

struct CachedRange {
  uint64_t start = 0;
  uint64_t end = 0;
  std::shared_ptr<const std::string> bytes;
};

// The fetched ranges of one remote file, shared by every reader of it.
struct ByteCache {
  std::mutex mutex;
  std::deque<CachedRange> entries;
  std::shared_ptr<std::binary_semaphore> fetch_gate = std::make_shared<std::binary_semaphore>(1);
  std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
  uint64_t cached_bytes = 0;
  uint64_t fetched_bytes = 0;
  // The identity the file was opened with; every range answer is checked
  // against it. None until the open has probed the file.
  std::optional<Validator> validator;
};
using ByteCachePtr = std::shared_ptr<ByteCache>;

ByteCachePtr byte_cache_new();
// Empties the cache and marks it closed: every later fetch fails with "The
// file was closed.", and requests in flight stop at their next piece.
void byte_cache_close(ByteCache& cache);
uint64_t byte_cache_fetched_bytes(ByteCache& cache);
// A copy of the entry list, oldest first (the buffers are shared).
std::vector<CachedRange> byte_cache_snapshot_locked(const ByteCache& cache);
// Adds ranges loaded from elsewhere (the footer cache): counted as held,
// not as fetched; nothing is evicted.
void byte_cache_load(ByteCache& cache, std::vector<CachedRange> ranges);
// Replaces the contents by those of a new empty cache (the validator stays).
void byte_cache_reset(ByteCache& cache);

// The process-wide client of remote Parquet reads. "Cannot create HTTP
// client: {}".
Result<std::shared_ptr<const http::Client>> parquet_http_client();

// Downloads the ranges the cache does not hold. Answers the ranges this
// batch downloaded, so that a caller can serve a batch that evicted parts of
// itself from its own buffers.
Result<std::vector<CachedRange>> byte_cache_fetch(const std::string& url, const http::Client& client, ByteCache& cache,
                                                  const std::vector<ByteRange>& ranges);
// The bytes of [start, end) from the cache, else from `extra`. Errors:
// "range {}..{} missing after fetch".
Result<std::shared_ptr<const std::string>> byte_cache_slice(ByteCache& cache, ByteRange range,
                                                            const std::vector<CachedRange>& extra = {});

// One Range GET with its retries. `size` is the file size the answer's
// Content-Range total must agree with.
Result<CachedRange> parquet_range_get(const http::Client& client, const std::string& url,
                                      const std::optional<Validator>& validator, const std::atomic<bool>& closed,
                                      const std::atomic<bool>& abort, uint64_t start, uint64_t end);

// (etag, last_modified) of a response: a value counts only when every byte
// is visible ASCII or a tab.
std::pair<std::optional<std::string>, std::optional<std::string>> remote_validator_from_headers(
    const http::ResponseHead& head);

// "The file has changed on the server since it was opened. …"
std::string_view remote_changed_sentence();

// The byte source of one remote read.
class RemoteSource : public ByteSource {
 public:
  RemoteSource(std::string url, std::shared_ptr<const http::Client> client, ByteCachePtr cache, uint64_t size)
      : url_(std::move(url)), client_(std::move(client)), cache_(std::move(cache)), size_(size) {}
  uint64_t size() const override { return size_; }
  Status read_at(uint64_t offset, uint64_t length, uint8_t* out) override;
  Status prefetch(const std::vector<ByteRange>& ranges) override;

  Result<std::shared_ptr<const std::string>> read_range(ByteRange range);
  const ByteCachePtr& cache() const { return cache_; }
  const std::string& url() const { return url_; }

 private:
  std::string url_;
  std::shared_ptr<const http::Client> client_;
  ByteCachePtr cache_;
  uint64_t size_ = 0;
  // The last prefetch's own buffers, kept while this read runs so that a
  // batch larger than the cache's budget is still served whole.
  std::mutex pinned_mutex_;
  std::vector<CachedRange> pinned_;
};

// A source over the URL, size and cache of an open file. "Cannot create
// HTTP client: {}".
Result<std::shared_ptr<RemoteSource>> remote_source_new(const std::string& url, uint64_t size, ByteCachePtr cache);

// The size and identity of a remote file: HEAD, else a GET of byte 0.
Result<Validator> parquet_range_probe(const std::string& url);

}  // namespace fw::parquet
