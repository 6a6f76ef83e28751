/*
 * Reads byte ranges of a remote file over HTTP and keeps them in a cache shared by the reads of
 * that file. A read looks in the cache and in its own pinned ranges first; what is missing is
 * merged into fewer, larger requests, downloaded by a few threads and added to the cache, which
 * drops its oldest entries when it grows too big. The validator from the first probe goes along
 * with later requests, so that parts of two versions of a file are not mixed. A cache's mutex
 * guards its fields and is not held during a download; its gate lets one fetch run at a time.
 */
#include "parquet_viewer/remote_source.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "app/helpers.hpp"
#include "app/json_reader.hpp"
#include "app/log.hpp"
#include "http/http_client.hpp"
#include "viewer/download_copy.hpp"

namespace fw::parquet {

namespace {

constexpr int kMaxRedirects = 10;
// What a callback answers to end an exchange on purpose (the head is all it
// wanted, or the bytes asked for are in); never shown.
Status stop_here() { return fail(ErrorKind::Cancelled, "The exchange has what it needs."); }

bool is_2xx(int status) { return status >= 200 && status <= 299; }

// Ranges are half open: an entry 100..200 contains 150..200 but not 150..201.
bool contains(const CachedRange& e, ByteRange r) { return e.start <= r.first && r.second <= e.end; }

// The slice of an entry, or nothing when the entry holds fewer bytes.
std::optional<std::shared_ptr<const std::string>> slice_of(const CachedRange& e, ByteRange r) {
  const uint64_t from = r.first - e.start;
  // Clipped to the bytes really there. For an entry at 100 holding 100 bytes, the range 120..150
  // gives from 20 and to 50; if it held only 10 bytes, to would be 10, below from, and the answer
  // is nothing.
  const uint64_t to = std::min<uint64_t>(r.second - e.start, e.bytes->size());
  if (from > to) return std::nullopt;
  // A range that covers the whole entry shares its string instead of copying it.
  if (from == 0 && to == e.bytes->size()) return e.bytes;
  return std::make_shared<const std::string>(*e.bytes, static_cast<size_t>(from), static_cast<size_t>(to - from));
}

std::string with_host(std::string_view url) { return viewer::url_for_messages(url); }

// The limits are those the client was built with, kept to notice when they change.
struct ClientSlot {
  std::mutex mutex;
  std::shared_ptr<const http::Client> client;
  viewer::RemoteLimits limits;
};

ClientSlot& client_slot() {
  static ClientSlot slot;
  return slot;
}

}  // namespace

// ---- validator ---------------------------------------------------------------------

std::string validator_json(const Validator& v) {
  nlohmann::ordered_json j;
  j["size"] = v.size;
  // An absent field is written as null, which validator_from_json reads back as absent.
  j["etag"] = v.etag ? nlohmann::ordered_json(*v.etag) : nlohmann::ordered_json(nullptr);
  j["last_modified"] = v.last_modified ? nlohmann::ordered_json(*v.last_modified) : nlohmann::ordered_json(nullptr);
  // The validator is the server's text, whatever bytes it sent.
  return json::safe_dump(j);
}

Result<Validator> validator_from_json(const nlohmann::json& j) {
  auto opt_text = [](const nlohmann::json& v, const char* key) -> Result<std::optional<std::string>> {
    if (v.is_null()) return std::optional<std::string>();
    if (!v.is_string()) return fail(std::string("invalid type for `") + key + "`, expected a string");
    return std::optional<std::string>(v.get<std::string>());
  };
  Validator out;
  // Two shapes are accepted: an object with named fields, or an array in the order size, etag,
  // last_modified, such as [1024, null, null]. The array must have exactly three elements.
  if (j.is_array()) {
    if (j.size() != 3 || !j[0].is_number_unsigned()) return fail("invalid type: expected struct Validator");
    out.size = j[0].get<uint64_t>();
    FW_TRY(out.etag, opt_text(j[1], "etag"));
    FW_TRY(out.last_modified, opt_text(j[2], "last_modified"));
    return out;
  }
  if (!j.is_object()) return fail("invalid type: expected struct Validator");
  auto size = j.find("size");
  if (size == j.end()) return fail("missing field `size`");
  if (!size->is_number_unsigned()) return fail("invalid type for `size`, expected an unsigned integer");
  out.size = size->get<uint64_t>();
  // Only size is required in an object; a missing etag or last_modified means the same as null.
  if (auto e = j.find("etag"); e != j.end()) {
    FW_TRY(out.etag, opt_text(*e, "etag"));
  }
  if (auto l = j.find("last_modified"); l != j.end()) {
    FW_TRY(out.last_modified, opt_text(*l, "last_modified"));
  }
  return out;
}

std::pair<std::optional<std::string>, std::optional<std::string>> remote_validator_from_headers(
    const http::ResponseHead& head) {
  return {viewer::usable_header(head, "etag"), viewer::usable_header(head, "last-modified")};
}

std::string_view remote_changed_sentence() {
  return "The file has changed on the server since it was opened, so its parts no longer fit together. "
         "Close it and open it again.";
}

// ---- the cache -------------------------------------------------------------------------

ByteCachePtr byte_cache_new() { return std::make_shared<ByteCache>(); }

// A fetch under way holds the same closed flag, so storing true here stops it too. Byte strings
// already handed out live on through their shared pointers.
void byte_cache_close(ByteCache& cache) {
  std::lock_guard lock(cache.mutex);
  cache.closed->store(true);
  cache.entries.clear();
  cache.cached_bytes = 0;
}

uint64_t byte_cache_fetched_bytes(ByteCache& cache) {
  std::lock_guard lock(cache.mutex);
  return cache.fetched_bytes;
}

// The caller must hold cache.mutex; locking it here again would deadlock parquet_remote_open,
// which calls this under the lock.
std::vector<CachedRange> byte_cache_snapshot_locked(const ByteCache& cache) {
  return {cache.entries.begin(), cache.entries.end()};
}

// Raises cached_bytes but not fetched_bytes, which counts downloads only; parquet_remote_open
// relies on the difference.
void byte_cache_load(ByteCache& cache, std::vector<CachedRange> ranges) {
  std::lock_guard lock(cache.mutex);
  for (auto& r : ranges) {
    cache.cached_bytes += r.bytes->size();
    cache.entries.push_back(std::move(r));
  }
}

// The gate and the closed flag are replaced, not altered, so a fetch that copied the old pointers
// still releases the gate it acquired. The validator stays.
void byte_cache_reset(ByteCache& cache) {
  std::lock_guard lock(cache.mutex);
  cache.entries.clear();
  cache.fetch_gate = std::make_shared<std::binary_semaphore>(1);
  cache.closed = std::make_shared<std::atomic<bool>>(false);
  cache.cached_bytes = 0;
  cache.fetched_bytes = 0;
}

Result<std::shared_ptr<const http::Client>> parquet_http_client() {
  ClientSlot& slot = client_slot();
  const viewer::RemoteLimits limits = viewer::remote_limits();
  // Held while the client is built, so callers arriving together end up sharing one. If creation
  // fails the slot keeps what it had.
  std::lock_guard lock(slot.mutex);
  // Built once; built again only when the limits were changed (tests shorten them).
  if (slot.client && slot.limits.stall == limits.stall && slot.limits.connect == limits.connect) return slot.client;
  http::ClientSettings s;
  s.connect_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limits.connect);
  s.stall_timeout = limits.stall;
  s.max_redirects = kMaxRedirects;
  auto client = http::Client::create(std::move(s));
  if (!client) return fail(client.message());
  slot.client = std::make_shared<const http::Client>(std::move(*client));
  slot.limits = limits;
  return slot.client;
}

// Downloads those of the ranges that no single cache entry covers and answers the new entries,
// empty when nothing was missing. Callers keep the answer, since eviction may already have dropped
// some of it from the cache.
Result<std::vector<CachedRange>> byte_cache_fetch(const std::string& url, const http::Client& client, ByteCache& cache,
                                                  const std::vector<ByteRange>& ranges) {
  std::shared_ptr<std::binary_semaphore> gate;
  std::shared_ptr<std::atomic<bool>> closed;
  {
    std::lock_guard lock(cache.mutex);
    gate = cache.fetch_gate;
    closed = cache.closed;
  }
  // Whoever waited here looks at the cache only afterwards, and so finds what the previous fetch
  // brought in instead of downloading it again.
  gate->acquire();
  struct Release {
    std::binary_semaphore& g;
    ~Release() { g.release(); }
  } release{*gate};
  // Checked after the wait, as the file may have been closed in the meantime.
  if (closed->load()) return fail("The file was closed.");

  std::vector<ByteRange> missing;
  std::optional<Validator> validator;
  {
    std::lock_guard lock(cache.mutex);
    validator = cache.validator;
    for (const ByteRange& r : ranges) {
      if (r.first >= r.second) continue;
      bool held =
          std::any_of(cache.entries.begin(), cache.entries.end(), [&](const CachedRange& e) { return contains(e, r); });
      if (!held) missing.push_back(r);
    }
  }
  if (missing.empty()) return std::vector<CachedRange>();

  // The merge below compares each range with the last merged one only, which works only in order
  // of start.
  std::stable_sort(missing.begin(), missing.end(),
                   [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
  std::vector<ByteRange> merged;
  for (const ByteRange& r : missing) {
    if (!merged.empty()) {
      uint64_t& last_end = merged.back().second;
      // Ranges closer than the gap are cheaper to fetch as one: 0..100 and 150..200 become 0..200
      // if the gap is at least 50. The sum is capped at UINT64_MAX, as a wrapped value would keep
      // near ranges apart.
      uint64_t reach = last_end > UINT64_MAX - kMergeGapBytes ? UINT64_MAX : last_end + kMergeGapBytes;
      if (r.first <= reach) {
        // The maximum matters when one range lies inside another: after 0..500, the range 100..200
        // must not shorten the end to 200.
        last_end = std::max(last_end, r.second);
        continue;
      }
    }
    merged.push_back(r);
  }

  // Up to kRangeRequestsInFlight requests at once; the first failure stops
  // the others.
  std::atomic<size_t> next{0};
  std::atomic<bool> abort{false};
  std::mutex done_mutex;
  std::vector<CachedRange> done;
  std::optional<std::string> first_error;
  auto worker = [&] {
    for (;;) {
      // The atomic counter hands each merged range to one worker. The abort flag is also passed to
      // the request itself, so running downloads are stopped as well.
      size_t i = next.fetch_add(1);
      if (i >= merged.size() || abort.load()) return;
      auto got = parquet_range_get(client, url, validator, *closed, abort, merged[i].first, merged[i].second);
      std::lock_guard lock(done_mutex);
      if (!got) {
        // Only the first message is kept, because the failures that follow are mostly
        // cancellations caused by setting abort.
        if (!first_error) first_error = got.message();
        abort.store(true);
        return;
      }
      done.push_back(std::move(*got));
    }
  };
  const size_t threads = std::min(kRangeRequestsInFlight, merged.size());
  if (threads == 1) {
    worker();
  } else {
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
    // The workers use this function's locals by reference, so they must all have ended before it
    // goes on.
    for (auto& t : pool) t.join();
  }
  // After a failure the ranges that did arrive are dropped and the cache stays as it was.
  if (first_error) return fail(*first_error);

  std::lock_guard lock(cache.mutex);
  for (const CachedRange& r : done) {
    cache.cached_bytes += r.bytes->size();
    cache.fetched_bytes += r.bytes->size();
    cache.entries.push_back(r);
    // Evicts in order of insertion, not of last use. The newest entry stays even if it alone is
    // over the limit.
    while (cache.cached_bytes > kCacheEvictBytes && cache.entries.size() > 1) {
      cache.cached_bytes -= cache.entries.front().bytes->size();
      cache.entries.pop_front();
    }
  }
  return done;
}

// One entry must cover the whole range; neighbours are not joined, so 0..100 and 100..200 together
// do not serve 50..150. The extra ranges help where the cache has already evicted them.
Result<std::shared_ptr<const std::string>> byte_cache_slice(ByteCache& cache, ByteRange range,
                                                            const std::vector<CachedRange>& extra) {
  auto missing = [&] {
    return fail("range " + std::to_string(range.first) + ".." + std::to_string(range.second) + " missing after fetch");
  };
  {
    std::lock_guard lock(cache.mutex);
    for (const CachedRange& e : cache.entries) {
      if (!contains(e, range)) continue;
      auto s = slice_of(e, range);
      if (!s) return missing();
      return *s;
    }
  }
  for (const CachedRange& e : extra) {
    if (!contains(e, range)) continue;
    auto s = slice_of(e, range);
    if (!s) return missing();
    return *s;
  }
  return missing();
}

// ---- one range request -------------------------------------------------------------------

Result<CachedRange> parquet_range_get(const http::Client& client, const std::string& url,
                                      const std::optional<Validator>& validator, const std::atomic<bool>& closed,
                                      const std::atomic<bool>& abort, uint64_t start, uint64_t end) {
  auto parsed = http::Url::parse(url);
  if (!parsed) return fail("Range request failed: that is not a valid web address.");
  const uint64_t want = end - start;
  // A busy server and a connection that fails before any response head are tried again, up to
  // kRangeAttempts; other outcomes leave the loop at once.
  for (int attempt = 0;; ++attempt) {
    if (attempt > 0) {
      // 300 ms, then 600 ms, cut short when the batch or the file ends.
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300 * attempt);
      while (std::chrono::steady_clock::now() < until && !abort.load() && !closed.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (closed.load()) return fail("The file was closed.");
    if (abort.load()) return fail(ErrorKind::Cancelled, "Cancelled");
    http::Request request;
    request.url = *parsed;
    // The header's end is inclusive while ours is not: 100..200 is asked for as bytes=100-199.
    request.headers.emplace_back("Range",
                                 "bytes=" + std::to_string(start) + "-" + std::to_string(end == 0 ? 0 : end - 1));
    // Last-Modified stands in only when the file had no ETag at all. If there is one that
    // if_range_validator turns down, no If-Range is sent and the comparison in on_head has to
    // notice a change.
    if (validator) {
      // A changed file then answers whole (200) instead of with a wrong part.
      if (auto strong = viewer::if_range_validator(validator->etag))
        request.headers.emplace_back("If-Range", *strong);
      else if (!validator->etag && validator->last_modified && !validator->last_modified->empty())
        request.headers.emplace_back("If-Range", *validator->last_modified);
    }
    // Declared inside the loop, so bytes and flags of a failed attempt do not leak into the next.
    auto bytes = std::make_shared<std::string>();
    std::optional<Error> refusal;
    bool retry = false;  // a busy or failing server: ask again
    bool full = false;   // every byte asked for is in
    int status = 0;
    http::Handlers handlers;
    handlers.on_head = [&](const http::ResponseHead& head) -> Status {
      status = head.status;
      if ((head.status >= 500 && head.status <= 599) || head.status == 429) {
        if (attempt + 1 < kRangeAttempts) {
          retry = true;
          return stop_here();
        }
        refusal = fail("Range request failed with HTTP " + viewer::status_text(head.status));
        return stop_here();
      }
      auto [etag, last_modified] = remote_validator_from_headers(head);
      // A header counts as changed only if both the probe and this answer carried it; one that is
      // missing on either side proves nothing.
      const bool changed =
          validator && ((validator->etag && etag && *etag != *validator->etag) ||
                        (validator->last_modified && last_modified && *last_modified != *validator->last_modified));
      // A 200 carries the whole file from byte 0, so its body cannot be used as the part asked
      // for.
      if (head.status == 200) {
        refusal = changed ? fail(ErrorKind::ChangedOnDisk, std::string(remote_changed_sentence()))
                          : fail("Server ignored the Range header (returned 200, not 206). " + with_host(url) +
                                 " cannot be read incrementally.");
        return stop_here();
      }
      if (!is_2xx(head.status)) {
        refusal = fail("Range request failed with HTTP " + viewer::status_text(head.status));
        return stop_here();
      }
      if (changed) {
        refusal = fail(ErrorKind::ChangedOnDisk, std::string(remote_changed_sentence()));
        return stop_here();
      }
      if (auto value = viewer::usable_header(head, "content-range")) {
        auto cr = viewer::parse_content_range(*value);
        // The last position is inclusive. For 100..200, "bytes 100-199/5000" passes since 199 + 1
        // is 200, while 100-249 is refused. A part that ends early passes here and fails the
        // length check after the exchange.
        if (!cr || cr->first != start || cr->last + 1 > end) {
          refusal = fail("The server sent another part of the file than the one asked for (" + *value +
                         "), so it cannot be read.");
          return stop_here();
        }
        if (validator && cr->total && *cr->total != validator->size) {
          refusal = fail(ErrorKind::ChangedOnDisk, std::string(remote_changed_sentence()));
          return stop_here();
        }
      }
      // The reservation is capped, so a very large range grows as its bytes arrive instead of
      // claiming the memory up front.
      bytes->reserve(static_cast<size_t>(std::min(want, kMaxRangeReserve)));
      return {};
    };
    handlers.on_body = [&](std::string_view chunk) -> Status {
      if (closed.load()) return fail("The file was closed.");
      // With 100 bytes wanted and 80 in, a chunk of 50 gives its first 20 and ends the exchange.
      // The size stays below want until then, so the subtraction does not wrap.
      const uint64_t room = want - bytes->size();
      if (chunk.size() >= room) {
        bytes->append(chunk.substr(0, static_cast<size_t>(room)));
        full = true;  // what was asked for is here; the rest is not read
        return stop_here();
      }
      bytes->append(chunk);
      return {};
    };
    http::SendResult sent = client.send(request, handlers, &abort);
    // Looked at first, because stopping from a callback also shows up as a failure of the
    // exchange, and the refusal holds the real reason.
    if (refusal) return std::move(*refusal);
    if (!sent.ok()) {
      const http::Failure& f = *sent.failure;
      if (retry) continue;
      if (f.kind == http::Failure::Kind::Aborted)
        return closed.load() ? fail("The file was closed.") : fail(ErrorKind::Cancelled, "Cancelled");
      // A stop with full set is the normal end of a download and falls through to the length
      // check; without it the message is the callback's own, such as the file being closed.
      if (f.kind == http::Failure::Kind::Stopped && !full) return fail(f.message);
      if (f.kind == http::Failure::Kind::Http) {
        const std::string text = viewer::client_error_text(f, url);
        // Once a head has come in, a broken body is reported and not tried again.
        if (f.head_received) return fail("Range body read failed: " + text);
        // A request that could not be built would fail the same way each time, so it gets no
        // further attempt.
        if (f.http.kind == HttpFailure::Kind::Builder || attempt + 1 >= kRangeAttempts)
          return fail("Range request failed: " + text);
        continue;
      }
    }
    (void)status;
    // Cached entries are found by their start and end, so a short body must not be stored as if it
    // filled the range.
    if (bytes->size() != want) {
      return fail("The server sent " + std::to_string(bytes->size()) + " bytes where " + std::to_string(want) +
                  " were asked for, so " + with_host(url) + " cannot be read.");
    }
    return CachedRange{start, end, std::move(bytes)};
  }
}

// ---- the source of one read ------------------------------------------------------------------

Result<std::shared_ptr<RemoteSource>> remote_source_new(const std::string& url, uint64_t size, ByteCachePtr cache) {
  FW_TRY(auto client, parquet_http_client());
  return std::make_shared<RemoteSource>(url, std::move(client), std::move(cache), size);
}

Result<std::shared_ptr<const std::string>> RemoteSource::read_range(ByteRange range) {
  std::vector<CachedRange> pinned;
  {
    std::lock_guard lock(pinned_mutex_);
    // Copied so that the lock is not held during the lookup; the copy shares the bytes.
    pinned = pinned_;
  }
  // Bytes already held (in the cache, or pinned by this read) cost nothing.
  if (auto held = byte_cache_slice(*cache_, range, pinned)) return held;
  FW_TRY(auto fetched, byte_cache_fetch(url_, *client_, *cache_, {range}));
  // The fetched ranges are passed along because the cache may have evicted them while they were
  // being added.
  return byte_cache_slice(*cache_, range, fetched);
}

Status RemoteSource::read_at(uint64_t offset, uint64_t length, uint8_t* out) {
  // Written as a subtraction so that offset + length cannot overflow: with a size of 100, an
  // offset of 90 and a length of 20, 20 exceeds the 10 left.
  if (offset > size_ || length > size_ - offset) return fail("a read reaches past the end of the file");
  if (length == 0) return {};
  FW_TRY(auto bytes, read_range({offset, offset + length}));
  // slice_of may answer fewer bytes than the range asks for, and the copy below would then read
  // past their end.
  if (bytes->size() != length) return fail("the server sent fewer bytes than asked for");
  std::memcpy(out, bytes->data(), static_cast<size_t>(length));
  return {};
}

Status RemoteSource::prefetch(const std::vector<ByteRange>& ranges) {
  std::vector<ByteRange> inside;
  for (ByteRange r : ranges) {
    r.second = std::min(r.second, size_);
    if (r.first < r.second) inside.push_back(r);
  }
  FW_TRY(auto fetched, byte_cache_fetch(url_, *client_, *cache_, inside));
  std::lock_guard lock(pinned_mutex_);
  // Replaces the pins of the previous prefetch. Just the ranges downloaded now are pinned; those
  // already in the cache are not part of the answer.
  pinned_ = std::move(fetched);
  return {};
}

// ---- probe ------------------------------------------------------------------------------------

Result<Validator> parquet_range_probe(const std::string& url) {
  FW_TRY_STATUS(viewer::check_remote_url(url));
  FW_TRY(auto client, parquet_http_client());
  http::Request request;
  // The parse result is used unchecked, which relies on check_remote_url having accepted the URL
  // above.
  request.url = *http::Url::parse(url);
  std::optional<http::ResponseHead> head;
  http::Handlers handlers;
  // Keeps the head and ends the exchange, so the body is not read even if the server answers with
  // the whole file.
  handlers.on_head = [&](const http::ResponseHead& h) -> Status {
    head = h;
    return stop_here();
  };
  auto take = [&](uint64_t size) {
    auto [etag, last_modified] = remote_validator_from_headers(*head);
    return Validator{size, std::move(etag), std::move(last_modified)};
  };
  request.method = "HEAD";
  // The outcome is ignored on purpose: if HEAD fails, is refused or gives no usable length, the
  // one-byte GET below decides.
  client->send(request, handlers);
  if (head && is_2xx(head->status)) {
    auto length = viewer::usable_header(*head, "content-length");
    auto size = length ? http::parse_header_number(*length) : std::nullopt;
    if (size && *size > 0) return take(*size);
  }
  // Without this, a GET that got no answer would be judged by the head left over from HEAD.
  head.reset();
  request.method = "GET";
  request.headers = {{"Range", "bytes=0-0"}};
  http::SendResult sent = client->send(request, handlers);
  if (!head) {
    const http::Failure failure = sent.failure ? *sent.failure : http::Failure{};
    return fail(viewer::describe_failure(failure, url));
  }
  if (!is_2xx(head->status))
    return fail("Cannot read " + with_host(url) + ": HTTP " + viewer::status_text(head->status));
  std::optional<uint64_t> size;
  if (auto cr = viewer::usable_header(*head, "content-range")) {
    std::string_view v = *cr;
    size_t slash = v.rfind('/');
    // The total follows the slash: "bytes 0-0/5000" gives 5000. A total of "*" is not a number and
    // leads to the error below, as does an answer without Content-Range.
    if (slash != std::string_view::npos) v.remove_prefix(slash + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    size = http::parse_header_number(v);
  }
  if (!size) return fail(with_host(url) + " does not report a size and does not support range requests");
  return take(*size);
}

}  // namespace fw::parquet
