/*
 * Keeps local copies of remote files: probes the server, streams the bytes, checks that an answer
 * fits the copy, appends to it and prunes old copies. A background fetch enters at run_prefetch,
 * which takes a Growth lease and calls grow_copy; that cuts the copy to a known length, requests
 * the rest through stream_get and reports appended stretches through after_write. The connection
 * limits and the lease table are shared by the whole process, each under its own mutex. A chunk
 * handler ends a transfer early by failing with ErrorKind::Cancelled, which stream_get tells apart
 * from a real failure.
 */
#include "viewer/download_copy.hpp"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "app/log.hpp"
#include "app/paths.hpp"
#include "base/fd.hpp"
#include "base/hash.hpp"
#include "base/os_error.hpp"
#include "http/http_client.hpp"
#include "http/url.hpp"

namespace fw::viewer {

namespace {

constexpr int kMaxRedirects = 10;

std::mutex g_limits_mutex;
RemoteLimits g_limits;

bool is_2xx(int status) { return status >= 200 && status <= 299; }

// A weak ETag ("W/…") compared by its opaque part.
std::string_view etag_opaque(std::string_view tag) {
  if (tag.size() >= 2 && tag.substr(0, 2) == "W/") tag.remove_prefix(2);
  return tag;
}

// The probe sets a limit for the whole request, as it wants only a head. The streamed GET sets
// none, since a large file may rightly take long, and relies on the stall limit instead.
Result<http::Client> make_client(std::optional<std::chrono::seconds> whole_request, bool stall_limit) {
  const RemoteLimits limits = remote_limits();
  http::ClientSettings s;
  if (whole_request) s.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(*whole_request);
  s.connect_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limits.connect);
  if (stall_limit) s.stall_timeout = limits.stall;
  s.max_redirects = kMaxRedirects;
  return http::Client::create(std::move(s));
}

}  // namespace

// Answers a copy made under the lock, so a caller works with one consistent set even while another
// thread changes the limits.
RemoteLimits remote_limits() {
  std::lock_guard lock(g_limits_mutex);
  return g_limits;
}

void set_remote_limits(const RemoteLimits& limits) {
  std::lock_guard lock(g_limits_mutex);
  g_limits = limits;
}

std::string fnv1a64_hex(std::string_view bytes) {
  // Sixteen hex digits, zero-padded, and the terminating zero.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(fnv1a64(bytes)));
  return buf;
}

Result<std::filesystem::path> download_copy_path(std::string_view folder, std::string_view url,
                                                 std::string_view suffix) {
  auto dir = paths::private_temp_dir(std::string(folder));
  if (!dir) return fail("Cannot create the download directory: " + dir.message());
  // The name is made from the hash of the full address, so the same folder, address and suffix
  // lead back to the same copy, and the address itself does not show in the file name.
  return *dir / (fnv1a64_hex(url) + std::string(suffix));
}

Status check_remote_url(std::string_view url) {
  auto parsed = http::Url::parse(url);
  if (!parsed) return fail("That is not a valid web address (" + parsed.message() + ").");
  if (parsed->scheme() != "http" && parsed->scheme() != "https")
    return fail("Only http:// and https:// addresses can be opened.");
  return {};
}

// Keeps only the scheme, host and port. The path and query are dropped because a query can carry a
// signature that does not belong in a message or a log.
std::string url_for_messages(std::string_view url) {
  auto parsed = http::Url::parse(url);
  if (!parsed) return http::http_host_text(url);
  std::string out(parsed->scheme());
  out += "://";
  out += parsed->host();
  if (parsed->port()) out += ":" + std::to_string(*parsed->port());
  return out;
}

// An abort gets a fixed word and a handler's stop keeps the handler's own sentence; only HTTP
// failures are worded here, with the shortened address put in place of the full one.
std::string client_error_text(const http::Failure& failure, std::string_view url) {
  switch (failure.kind) {
    case http::Failure::Kind::Aborted:
      return "Cancelled";
    case http::Failure::Kind::Stopped:
      return failure.message;
    case http::Failure::Kind::Http:
      break;
  }
  HttpFailure f = failure.http;
  f.url = url_for_messages(failed_url(failure.http, url));
  // An untrusted certificate is told as such: the description alone would
  // not say why no connection was made.
  if (f.certificate) {
    std::string sentence = describe_http_error(f, url);
    // Callers put this text after a lead such as "Network error: ", so it starts in lower case.
    sentence[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(sentence[0])));
    return sentence;
  }
  return f.description();
}

// Gives a whole sentence that can stand alone, where client_error_text gives a piece to follow a
// lead. Failures that are not HTTP ones read the same in both.
std::string describe_failure(const http::Failure& failure, std::string_view url) {
  if (failure.kind != http::Failure::Kind::Http) return client_error_text(failure, url);
  HttpFailure f = failure.http;
  f.url = url_for_messages(failed_url(failure.http, url));
  return describe_http_error(f, url);
}

std::optional<std::string> usable_header(const http::ResponseHead& head, std::string_view lower_name) {
  auto v = head.header(lower_name);
  // A value with characters outside the visible set is treated as if the header were absent, so
  // callers handle one case instead of two.
  if (!v || !http::is_visible_header_value(*v)) return std::nullopt;
  return std::string(*v);
}

std::optional<ContentRange> parse_content_range(std::string_view v) {
  if (v.size() < 6 || v.substr(0, 6) != "bytes ") return std::nullopt;
  v.remove_prefix(6);
  size_t dash = v.find('-'), slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
  auto first = http::parse_header_number(v.substr(0, dash));
  auto last = http::parse_header_number(v.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  ContentRange cr{*first, *last, std::nullopt};
  std::string_view t = v.substr(slash + 1);
  if (t != "*") {
    cr.total = http::parse_header_number(t);
    if (!cr.total) return std::nullopt;
  }
  return cr;
}

std::string status_text(int status) {
  std::string out = std::to_string(status);
  std::string_view reason = http::reason_phrase(status);
  if (!reason.empty()) {
    out += ' ';
    out += reason;
  }
  return out;
}

// ---- range probe ----------------------------------------------------------------

Result<RangeProbe> range_probe(const std::string& url, ProbeWording wording) {
  // Tries HEAD first and falls back to a GET of one byte when HEAD brings no 2xx answer with a
  // readable length. The fallback matters for hosts that refuse HEAD, as with addresses signed for
  // GET alone.
  FW_TRY_STATUS(check_remote_url(url));
  FW_TRY(http::Client client, make_client(remote_limits().probe, false));
  auto parsed = http::Url::parse(url);
  http::Request request;
  // The check above has already parsed this address successfully, so the result can be
  // dereferenced.
  request.url = *parsed;

  std::optional<http::ResponseHead> head;
  http::Handlers handlers;
  handlers.on_head = [&](const http::ResponseHead& h) -> Status {
    head = h;
    // Failing here ends the request before the body is read. A request that went well therefore
    // also comes back as a failure, which is why the code below judges by `head` and not by the
    // result of send.
    return fail(ErrorKind::Cancelled, "The head is all that was wanted.");
  };

  request.method = "HEAD";
  client.send(request, handlers);
  if (head && is_2xx(head->status)) {
    auto length = usable_header(*head, "content-length");
    auto total = length ? http::parse_header_number(*length) : std::nullopt;
    if (total) {
      RangeProbe probe;
      probe.total = total;
      probe.etag = usable_header(*head, "etag");
      auto accept = usable_header(*head, "accept-ranges");
      // The length test makes this a comparison of the whole value, in any letter case; a longer
      // value that merely starts with "bytes" does not count.
      probe.ranges = accept && accept->size() == 5 && strncasecmp(accept->c_str(), "bytes", 5) == 0;
      return probe;
    }
  }

  // Forgets the HEAD answer, so that an empty `head` below means that the GET brought no response.
  head.reset();
  request.method = "GET";
  // Asks for the first byte alone. A server that serves ranges answers 206 with, say, "bytes
  // 0-0/5000", from which the total 5000 is read below.
  request.headers = {{"Range", "bytes=0-0"}};
  http::SendResult sent = client.send(request, handlers);
  if (!head) {
    const http::Failure failure = sent.failure ? *sent.failure : http::Failure{};
    if (wording == ProbeWording::Describe) return fail(describe_failure(failure, url));
    return fail("Could not reach that URL: " + client_error_text(failure, url));
  }
  if (!is_2xx(head->status)) {
    return fail("That URL returned " + status_text(head->status) +
                " \u2014 check the address, and that any signature has not expired.");
  }
  RangeProbe probe;
  if (auto cr = usable_header(*head, "content-range")) {
    std::string_view v = *cr;
    size_t slash = v.rfind('/');
    probe.total = http::parse_header_number(slash == std::string_view::npos ? v : v.substr(slash + 1));
  }
  if (!probe.total) {
    if (auto length = usable_header(*head, "content-length")) probe.total = http::parse_header_number(*length);
  }
  probe.etag = usable_header(*head, "etag");
  // Only status 206 shows that the range was honoured; with 200 the server was about to send the
  // whole file.
  probe.ranges = head->status == 206;
  return probe;
}

// ---- one streamed GET -------------------------------------------------------------

Status enough() { return fail(ErrorKind::Cancelled, "The copy has all the bytes it needs."); }

// Answers Complete when the transfer ran to its end, Stopped when the caller's stop flag aborted
// it, and Enough when on_chunk asked to end it. Other outcomes are failures, worded by how far the
// exchange came.
Result<GetEnd> stream_get(const GetRequest& request, const std::function<Status(const http::ResponseHead&)>& on_head,
                          const std::function<Status(std::string_view)>& on_chunk) {
  FW_TRY_STATUS(check_remote_url(request.url));
  FW_TRY(http::Client client, make_client(std::nullopt, true));
  http::Request r;
  r.url = *http::Url::parse(request.url);
  if (request.range) r.headers.emplace_back("Range", *request.range);
  if (request.if_range) r.headers.emplace_back("If-Range", *request.if_range);

  bool had_enough = false;
  http::Handlers handlers;
  handlers.on_head = on_head;
  handlers.on_body = [&](std::string_view chunk) -> Status {
    Status st = on_chunk(chunk);
    // Set for chunks only: a head handler that fails, even with Cancelled, makes the whole call
    // fail with its message.
    if (st.failed_with(ErrorKind::Cancelled)) had_enough = true;
    return st;
  };
  http::SendResult sent = client.send(r, handlers, request.stop);
  if (sent.ok()) return GetEnd::Complete;
  const http::Failure& f = *sent.failure;
  switch (f.kind) {
    case http::Failure::Kind::Aborted:
      return GetEnd::Stopped;
    case http::Failure::Kind::Stopped:
      if (had_enough) return GetEnd::Enough;
      return fail(f.message);
    case http::Failure::Kind::Http:
      break;
  }
  // No head means that the server never answered; the caller may supply its own sentence for that
  // case.
  if (!f.head_received) return fail(request.no_response ? request.no_response(f) : describe_failure(f, request.url));
  // This client has no limit on the whole request, so a timeout after the head is told as a stall.
  if (f.http.timeout) {
    return fail("The connection stalled \u2014 nothing arrived for " + std::to_string(remote_limits().stall.count()) +
                " seconds.");
  }
  return fail("Network error: " + client_error_text(f, request.url));
}

std::string_view changed_on_server_sentence() {
  return "The file has changed on the server since this copy was made, so the rest cannot be added to it. "
         "Discard the downloaded copy and open the file again.";
}

std::optional<std::string> if_range_validator(const std::optional<std::string>& etag) {
  // If-Range needs a strong validator, so W/"abc" is refused for not starting with a quote. The
  // size test refuses a lone quote, which would pass as both front and back.
  if (!etag || etag->empty() || etag->size() < 2 || etag->front() != '"' || etag->back() != '"') return std::nullopt;
  return etag;
}

// Answers true for a part that begins at `start` and false for a whole file that may be taken from
// byte zero. Anything that would put wrong bytes into the copy is a failure.
Result<bool> check_range_answer(const http::ResponseHead& head, uint64_t start, const std::optional<std::string>& etag,
                                std::optional<uint64_t> known_total, std::string_view ignored_sentence,
                                bool whole_at_zero) {
  if (!is_2xx(head.status)) return fail("That URL returned " + status_text(head.status) + ".");
  // Must match the condition under which grow_copy sends If-Range, because the meaning of a
  // whole-file answer below depends on it.
  const bool validator_sent = start > 0 && if_range_validator(etag).has_value();
  if (head.status != 206) {
    // From byte zero, the whole file and the requested range are the same bytes.
    if (start == 0 && whole_at_zero) return false;
    // With If-Range, a whole-file answer under another ETag means the
    // validator no longer matches; under the same one the host just does not
    // serve ranges.
    if (validator_sent) {
      auto now = usable_header(head, "etag");
      if (now && etag_opaque(*now) != etag_opaque(*etag)) return fail(std::string(changed_on_server_sentence()));
    }
    return fail(std::string(ignored_sentence));
  }
  auto value = usable_header(head, "content-range");
  auto range = value ? parse_content_range(*value) : std::nullopt;
  if (!range) {
    return fail("The server answered with a part of the file it did not name, so it cannot be added to the copy.");
  }
  if (etag) {
    auto now = usable_header(head, "etag");
    // Only two differing tags prove a change; an answer without an ETag goes on to the checks
    // below.
    if (now && etag_opaque(*now) != etag_opaque(*etag)) return fail(std::string(changed_on_server_sentence()));
  }
  // Compared only when both totals are known: a copy of a 5000-byte file does not accept "bytes
  // 100-199/6000".
  if (known_total && range->total && *range->total != *known_total)
    return fail(std::string(changed_on_server_sentence()));
  // The bytes are appended as they come, so another first position would leave a gap or repeat a
  // stretch.
  if (range->first != start) {
    return fail(
        "The server sent another part of the file than the one asked for, so it cannot be added to the "
        "copy.");
  }
  return true;
}

// ---- the copy on disk -----------------------------------------------------------------

Result<CopyWriter> CopyWriter::create(const std::filesystem::path& path, std::string_view write_prefix) {
  // O_NOFOLLOW refuses a symbolic link as the last part of the path, so O_TRUNC cannot empty a
  // file elsewhere. The mode given here applies only when the file is created, hence the fchmod
  // below.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(std::string(write_prefix) + errno_text(errno));
  // An older copy may have been made with a looser mode.
  if (::fchmod(fd.get(), 0600) != 0) return fail(std::string(write_prefix) + errno_text(errno));
  return CopyWriter(std::move(fd), std::string(write_prefix));
}

Status CopyWriter::write(std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd_.get(), p, left);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes sets no errno, so it is reported as EIO instead of looping forever.
    if (n <= 0) return fail(prefix_ + errno_text(n < 0 ? errno : EIO));
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

Status CopyWriter::sync() {
  if (::fsync(fd_.get()) != 0) return fail("Sync failed: " + errno_text(errno));
  return {};
}

Status write_new_copy(const std::filesystem::path& path, std::string_view bytes, std::string_view write_prefix,
                      bool sync) {
  FW_TRY(CopyWriter writer, CopyWriter::create(path, write_prefix));
  FW_TRY_STATUS(writer.write(bytes));
  if (sync) FW_TRY_STATUS(writer.sync());
  return {};
}

Status truncate_download(const std::filesystem::path& path, uint64_t length) {
  struct stat st {};
  // A copy that cannot be looked up counts as having no tail to discard.
  if (::lstat(path.c_str(), &st) != 0) return {};
  // A shorter file must stay as it is, because ftruncate would lengthen it with zero bytes. With
  // length 300, a file of 350 loses 50 bytes and one of 200 is untouched.
  if (static_cast<uint64_t>(st.st_size) <= length) return {};
  Fd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return fail("Could not discard an incomplete tail: " + errno_text(errno));
  if (::ftruncate(fd.get(), static_cast<off_t>(length)) != 0)
    return fail("Could not discard an incomplete tail: " + errno_text(errno));
  return {};
}

Result<uint64_t> append_download_chunk(const std::filesystem::path& path, std::string_view bytes) {
  // Without O_CREAT the append fails when the copy is gone, instead of starting a new file with
  // bytes from the middle.
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return fail(std::string("Cannot append to the download: ") + errno_text(errno));
  if (int err = write_all(fd.get(), bytes); err != 0) return fail("Cannot append to the download: " + errno_text(err));
  // The bytes are synced before success is answered, so grow_copy reports them through after_write
  // only after that.
  if (::fsync(fd.get()) != 0) return fail("Sync failed: " + errno_text(errno));
  return static_cast<uint64_t>(bytes.size());
}

// ---- leases ----------------------------------------------------------------------------

namespace {

// Maps a path to the use of its single holder. One condition variable serves all paths, so a
// waiter must look up its own path again after waking.
struct LeaseTable {
  std::mutex mutex;
  std::condition_variable released;
  std::map<std::string, CopyLease::Use> held;
};

LeaseTable& lease_table() {
  static LeaseTable table;
  return table;
}

}  // namespace

Result<CopyLease> CopyLease::acquire(const std::filesystem::path& path, Use use) {
  // Different spellings such as a/./b and a/b become one key. This works on the text alone and
  // does not resolve symbolic links.
  std::string key = path.lexically_normal().string();
  LeaseTable& t = lease_table();
  std::unique_lock lock(t.mutex);
  // Looks again after each wake-up: the release may have been for another path, or another thread
  // may have taken this one first, perhaps for Growth, which then fails here.
  for (;;) {
    auto it = t.held.find(key);
    if (it == t.held.end()) break;
    // Growth on either side refuses at once, since a download can last long; two other uses wait
    // for one another.
    if (it->second == Use::Growth || use == Use::Growth) {
      return fail(
          "This file is already being downloaded in another view. Stop that download or wait for it to "
          "finish, then try again.");
    }
    t.released.wait(lock);
  }
  t.held.emplace(key, use);
  return CopyLease(std::move(key));
}

// An empty key means that no lease is held. The source is cleared explicitly because a moved-from
// string has no guaranteed content, and a key left there would release the lease twice.
CopyLease::CopyLease(CopyLease&& other) noexcept : key_(std::move(other.key_)) { other.key_.clear(); }

CopyLease& CopyLease::operator=(CopyLease&& other) noexcept {
  if (this != &other) {
    // The lease held so far is given up before the new one is taken over; otherwise its path would
    // stay blocked.
    release();
    key_ = std::move(other.key_);
    other.key_.clear();
  }
  return *this;
}

CopyLease::~CopyLease() { release(); }

void CopyLease::release() noexcept {
  if (key_.empty()) return;
  LeaseTable& t = lease_table();
  {
    std::lock_guard lock(t.mutex);
    t.held.erase(key_);
  }
  // Wakes all waiters, since waking just one could pick a thread that waits for another path.
  t.released.notify_all();
  key_.clear();
}

// ---- growing a copy -----------------------------------------------------------------------

Result<GrowthEnd> grow_copy(const GrowthJob& job) {
  // Finds where to go on. With start 1000 and shared_end 1500, a file of 1400 bytes gives 1400 and
  // one of 1600 gives 1500; a missing file, or one of 800, gives 1000.
  uint64_t begin = job.start;
  if (job.shared_end > job.start) {
    struct stat st {};
    if (::lstat(job.copy.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      begin = std::min<uint64_t>(job.shared_end, static_cast<uint64_t>(st.st_size));
    begin = std::max(begin, job.start);
  }
  // Appends land at the end of the file, so the file must not reach past `begin` when the first
  // byte arrives.
  FW_TRY_STATUS(truncate_download(job.copy, begin));
  if (begin > job.start) {
    // The stretch kept on disk past `start` is reported as if just appended, so the job's hook
    // sees a sequence without a gap.
    FW_TRY_STATUS(job.after_write(job.start, begin));
    // With the file already complete, a request from `begin` would ask for bytes past its end.
    if (job.total && begin >= *job.total) return GrowthEnd::Finished;
  }
  GetRequest request;
  request.url = job.url;
  request.range = http::range_header_value(begin);
  // Asks the server to send the range only if the file is unchanged, and the whole file otherwise,
  // which check_range_answer then refuses.
  if (begin > 0) request.if_range = if_range_validator(job.etag);
  request.stop = job.stop.get();
  request.no_response = [&](const http::Failure& f) {
    return "Could not read the rest of the file: " + client_error_text(f, job.url);
  };

  // Holds what has arrived but is not yet written; `end` is the length of the copy on disk, so the
  // two together give the position in the file.
  std::string pending;
  pending.reserve(kFirstFetchBytes);
  uint64_t end = begin;
  auto flush = [&](size_t n) -> Status {
    // When the append fails, `end` and `pending` stay as they were and the hook is not called.
    FW_TRY(uint64_t written, append_download_chunk(job.copy, std::string_view(pending).substr(0, n)));
    (void)written;
    const uint64_t from = end;
    end += n;
    pending.erase(0, n);
    return job.after_write(from, end);
  };

  auto on_head = [&](const http::ResponseHead& head) -> Status {
    FW_TRY(bool ranged, check_range_answer(head, begin, job.etag, job.total,
                                           "This host ignores range requests, so the rest of the file cannot be "
                                           "read incrementally.",
                                           true));
    (void)ranged;
    return {};
  };
  auto on_chunk = [&](std::string_view chunk) -> Status {
    pending.append(chunk);
    if (pending.size() >= kGrowthWriteBytes) {
      // The job decides how many leading bytes may be written now. When it names none, `pending`
      // keeps growing and the question is put again with the next chunk.
      if (auto n = job.complete_prefix(pending); n && *n > 0) FW_TRY_STATUS(flush(*n));
    }
    // Looked at after the chunk is handled, so a stop between chunks ends the transfer as Enough.
    // The flag carries no other data, so relaxed order is sufficient.
    if (job.stop && job.stop->load(std::memory_order_relaxed)) return enough();
    return {};
  };
  FW_TRY(GetEnd how, stream_get(request, on_head, on_chunk));
  // After a stop the unwritten bytes are dropped, and the copy ends at the last accepted prefix.
  if (how != GetEnd::Complete) return GrowthEnd::Stopped;
  // Nothing more will come, so the rest is written without asking complete_prefix, even if it ends
  // in the middle of a record.
  if (!pending.empty()) FW_TRY_STATUS(flush(pending.size()));
  // A transfer can end without an error and still be short. The bytes that arrived stay in the
  // copy, so a later fetch can continue from them.
  if (job.total && end < *job.total) {
    return fail("The download ended early: " + std::to_string(end) + " of " + std::to_string(*job.total) +
                " bytes arrived. Fetch the rest again to continue.");
  }
  return GrowthEnd::Finished;
}

Status discard_copy(bool local, const std::filesystem::path& copy, const std::function<void()>& remove_index) {
  if (local) return fail("This is a local file \u2014 there is no downloaded copy to discard.");
  // The index goes first: if the unlink then fails, a copy without an index remains, rather than
  // an index of a missing copy.
  remove_index();
  if (::unlink(copy.c_str()) != 0) return fail("Could not remove the downloaded copy: " + errno_text(errno));
  return {};
}

// ---- background fetches ------------------------------------------------------------

bool PrefetchState::claim() {
  bool expected = false;
  // Of several threads calling at once, only one turns false into true. The acquire side pairs
  // with the release store in ~RunningGuard, so the new owner sees what the previous fetch wrote.
  return running.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
}

bool PrefetchState::claim_fresh() {
  if (!claim()) return false;
  // Reset only after the claim is won; a caller that lost would otherwise wipe out a stop request
  // meant for the running fetch.
  stop.store(false);
  set_error(std::nullopt);
  return true;
}

std::optional<std::string> PrefetchState::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void PrefetchState::set_error(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  error_ = std::move(text);
}

RunningGuard::~RunningGuard() {
  if (state_) state_->running.store(false, std::memory_order_release);
}

void run_prefetch(GrowthJob job, const std::shared_ptr<PrefetchState>& state, const PrefetchHooks& hooks,
                  const char* log_target) {
  // The claim must have been made before this call; here it is only given up. As the first local,
  // the guard is destroyed last, after the lease is released and the error recorded, so no new
  // fetch starts in between.
  RunningGuard guard{state};
  auto outcome = [&]() -> Status {
    FW_TRY(CopyLease lease, CopyLease::acquire(job.copy, CopyLease::Use::Growth));
    // Read only under the lease, when no other holder of a Growth lease can be lengthening the
    // copy.
    job.shared_end = hooks.shared_end();
    // Points at the stop flag but shares ownership of the whole state, which therefore lives as
    // long as the job.
    job.stop = std::shared_ptr<std::atomic<bool>>(state, &state->stop);
    uint64_t next_save = job.start + kIndexSaveDistance;
    job.after_write = [&](uint64_t from, uint64_t to) -> Status {
      // Saves are spaced by bytes: with a distance of 100 and a start of 1000, a stretch ending at
      // 1130 saves, and the next save is due at 1230.
      const bool save = to >= next_save;
      if (save) next_save = to + kIndexSaveDistance;
      return hooks.index_appended(from, save);
    };
    FW_TRY(GrowthEnd end, grow_copy(job));
    // A stop by the user is no error, but finished() is left out because the copy is incomplete.
    if (end == GrowthEnd::Stopped) return {};
    return hooks.finished();
  }();
  if (outcome) {
    state->set_error(std::nullopt);
  } else {
    state->set_error(outcome.message());
    fw::log::info(log_target, "a background fetch ended: " + outcome.message());
  }
}

// ---- pruning at start-up ---------------------------------------------------------

namespace {

// Wider than 64 bits, because signed 64-bit nanoseconds overflow at about 9.2 billion seconds and
// a file can carry any timestamp.
constexpr __int128 kNanos = 1000000000;

__int128 nanos_of(const struct timespec& t) { return static_cast<__int128>(t.tv_sec) * kNanos + t.tv_nsec; }

// The two passes over both folders, with `now` in nanoseconds.
void prune_folders_at(const std::filesystem::path& base, __int128 now, uint64_t max_total) {
  struct Kept {
    std::filesystem::path path;
    __int128 last_use;
    uint64_t size;
  };
  std::vector<Kept> kept;
  uint64_t total = 0;
  for (const char* folder : {"fennowick-jsonl", "fennowick-csv"}) {
    std::error_code ec;
    std::filesystem::directory_iterator it(base / folder, ec), end;
    // A folder that is missing or cannot be read sets `ec` and ends this loop without an
    // exception; the other folder is still handled.
    for (; !ec && it != end; it.increment(ec)) {
      struct stat st {};
      // lstat does not follow links, so links and subfolders are neither counted nor removed.
      if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // The later of the two times counts: reading leaves the modification time alone, and some
      // mounts do not update access times.
      const __int128 last_use = std::max(nanos_of(st.st_mtim), nanos_of(st.st_atim));
      // A time in the future counts as age zero, not as a negative age.
      const __int128 age = now > last_use ? now - last_use : 0;
      if (age > static_cast<__int128>(kDownloadMaxIdleSeconds) * kNanos) {
        std::error_code rm;
        std::filesystem::remove(it->path(), rm);
        continue;
      }
      kept.push_back({it->path(), last_use, static_cast<uint64_t>(st.st_size)});
      total += static_cast<uint64_t>(st.st_size);
    }
  }
  // Equal times keep their listing order (the JSONL folder's first).
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.last_use < b.last_use; });
  for (const Kept& k : kept) {
    // Removes the least recently used first. With sizes 40, 30 and 50 from oldest to newest and a
    // limit of 80, only the 40 goes, as 80 is within the limit.
    if (total <= max_total) break;
    std::error_code rm;
    // A file that could not be removed still takes up space, so the total stays and the next one
    // is tried.
    if (std::filesystem::remove(k.path, rm)) total -= k.size;
  }
}

}  // namespace

void prune_download_folders(const std::filesystem::path& base, int64_t now, uint64_t max_total) {
  // Takes whole seconds, and the folder and limit from the caller; prune_temp_downloads runs the
  // same passes with the system clock and the fixed limit.
  prune_folders_at(base, static_cast<__int128>(now) * kNanos, max_total);
}

void prune_temp_downloads() {
  auto base = paths::private_temp_dir();
  if (!base) return;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  prune_folders_at(*base, nanos_of(now), kDownloadMaxTotalBytes);
}

}  // namespace fw::viewer
