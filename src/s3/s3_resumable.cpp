/*
 * Uploads a local file so that a later call can take up what an earlier one left. A file that fits
 * in one part goes up in a single PutObject; a larger one becomes a multipart upload whose id and
 * part size are saved in a JSON record before any part is sent. A later call with the same target,
 * bucket, key and path arrives at the same record, asks the store which parts it holds, sends the
 * others from up to four workers, completes the upload and then removes the record. Two further
 * commands list the records of a connection's target and discard one.
 */
#include "s3/s3_resumable.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "app/json_reader.hpp"
#include "app/log.hpp"
#include "app/paths.hpp"
#include "app/raw_names.hpp"
#include "app/regular_file.hpp"
#include "app/runtime.hpp"
#include "base/atomic_file.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "http/url.hpp"
#include "s3/client/multipart.hpp"
#include "s3/client/sigv4.hpp"
#include "s3/s3_commands.hpp"
#include "s3/s3_connection.hpp"
#include "s3/s3_upload.hpp"

namespace fw::s3 {

namespace {

constexpr std::string_view kLog = "fennowick::s3::s3_resumable";
constexpr uint64_t kMiB = 1ull << 20;

// Whole milliseconds, the finer digits cut off: 5 s and 250,999,999 ns give 5250. A time before
// 1970 gives 0, since the result is unsigned. Records compare this value for equality, so a change
// in the rounding would make existing records look as if their files had changed.
uint64_t ms_of(const struct timespec& ts) {
  if (ts.tv_sec < 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

uint64_t now_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// Ids become file names, and one of them arrives as a command argument in s3_discard_upload.
// Refusing a slash, "." and ".." keeps the resulting path inside the records folder.
bool plain_file_name(const std::string& id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos;
}

// The headers of a new object (PutObject and CreateMultipartUpload).
Result<client::HeaderPairs> new_object_headers(const UploadPathRequest& r) {
  client::HeaderPairs h;
  // The type in the headers wins, then the request's own content type, then the generic binary
  // type. A blank type in the headers counts as not given: "  " with content_type "text/plain"
  // sends "text/plain".
  std::optional<std::string> type = r.headers ? clean_header_value(r.headers->content_type) : std::nullopt;
  h.emplace_back("Content-Type", type ? *type : r.content_type ? *r.content_type : "application/octet-stream");
  if (r.headers) {
    // A blank value adds no header at all, rather than an empty one.
    auto add = [&](const char* name, const std::optional<std::string>& v) {
      if (auto c = clean_header_value(v)) h.emplace_back(name, *c);
    };
    add("Cache-Control", r.headers->cache_control);
    add("Content-Disposition", r.headers->content_disposition);
    add("Content-Encoding", r.headers->content_encoding);
    add("Content-Language", r.headers->content_language);
  }
  if (r.metadata) {
    if (auto meta = normalize_metadata(*r.metadata)) {
      for (const auto& [name, value] : *meta) {
        // Checked while the headers are being built, so a bad name or value fails the call before
        // the object or the multipart upload is created.
        FW_TRY_STATUS(client::check_user_metadata(name, value));
        h.emplace_back("x-amz-meta-" + name, value);
      }
    }
  }
  return h;
}

// One shape for both upload paths: a single PutObject reports itself as part 0 of 1, then 1 of 1.
// The sent bytes include the resumed ones, so a resumed upload starts above zero.
Json progress_json(uint64_t sent, uint64_t total, uint64_t resumed, uint64_t done, uint64_t parts) {
  Json m = Json::object();
  m["sentBytes"] = sent;
  m["totalBytes"] = total;
  m["resumedBytes"] = resumed;
  m["partsDone"] = done;
  m["partsTotal"] = parts;
  return m;
}

// Serves both as the record on disk and as an entry in the answer of s3_pending_uploads.
// parse_upload_state demands these same ten keys, so a key renamed or dropped here makes it reject
// the records written afterwards.
Json state_json(const UploadState& s) {
  Json j = Json::object();
  j["id"] = s.id;
  j["target"] = s.target;
  j["bucket"] = s.bucket;
  j["key"] = s.key;
  j["path"] = s.path;
  j["size"] = s.size;
  j["modifiedMs"] = s.modified_ms;
  j["uploadId"] = s.upload_id;
  j["partSize"] = s.part_size;
  j["startedMs"] = s.started_ms;
  return j;
}

}  // namespace

// The `metadata` argument of s3_upload_path: [[name, value], …].
struct MetadataPairs {
  std::vector<Pair> pairs;
};
MetadataPairs read_json(const json::Json& v, json::Tag<MetadataPairs>) {
  if (!v.is_array()) json::invalid_type(v, "a sequence");
  MetadataPairs out;
  for (const auto& item : v) {
    // The item must be known to be an array of two before item[0] and item[1] are read; the code
    // below relies on the two error calls not returning.
    if (!item.is_array()) json::invalid_type(item, "a tuple of size 2");
    if (item.size() != 2) json::invalid_length(item.size(), "a tuple of size 2");
    out.pairs.emplace_back(json::decode<std::string>(item[0]), json::decode<std::string>(item[1]));
  }
  return out;
}

// Part of the record's identity: it goes into the id, and records are matched against it. A change
// in this text for the same store would leave its existing records unmatched.
std::string connection_target(const S3Service& service) {
  if (!service.endpoint()) return "aws";
  return http::strip_url_userinfo(*service.endpoint());
}

Result<std::filesystem::path> uploads_dir() {
  FW_TRY(auto data, paths::data_dir());
  std::filesystem::path dir = data / "s3-uploads";
  std::error_code ec;
  // A folder that is already there is no error. The mode is set on each call, so a folder created
  // earlier with wider rights is narrowed too; the result of chmod is not looked at.
  std::filesystem::create_directories(dir, ec);
  if (ec)
    return fail("Cannot create the folder for unfinished uploads, " + dir.string() + ": " + error_code_text(ec) +
                ". Check that the application's data folder can be written.");
  // The records name local files and buckets: keep them to this user.
  ::chmod(dir.c_str(), 0700);
  return dir;
}

// The same four values give the same id, which is how a later call finds the record without
// searching. The id is the first 24 hex digits of the hash, 96 bits, and so also serves as a plain
// file name.
std::string upload_state_id(const std::string& target, const std::string& bucket, const std::string& key,
                            const std::string& path) {
  return client::sha256_hex(target + "\n" + bucket + "\n" + key + "\n" + path).substr(0, 24);
}

std::string upload_state_text(const UploadState& state) { return fw::json::safe_dump(state_json(state), 2); }

std::optional<UploadState> parse_upload_state(std::string_view text) {
  // The last argument turns exceptions off: malformed text comes back as a discarded value and is
  // answered with nullopt, like a record that lacks a field.
  Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  UploadState s;
  auto str = [&](const char* k, std::string& out) {
    auto it = j.find(k);
    if (it == j.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto num = [&](const char* k, uint64_t& out) {
    auto it = j.find(k);
    // Accepts whole numbers from zero up. A negative number, a fraction or a number written as a
    // string makes the entire record invalid.
    if (it == j.end() || !it->is_number_unsigned()) return false;
    out = it->get<uint64_t>();
    return true;
  };
  if (!str("id", s.id) || !str("target", s.target) || !str("bucket", s.bucket) || !str("key", s.key) ||
      !str("path", s.path) || !num("size", s.size) || !num("modifiedMs", s.modified_ms) ||
      !str("uploadId", s.upload_id) || !num("partSize", s.part_size) || !num("startedMs", s.started_ms))
    return std::nullopt;
  return s;
}

// An id that is no plain file name, a file that cannot be opened and a record that does not parse
// all give nullopt, so the caller treats each of them as having no record.
std::optional<UploadState> load_upload_state(const std::filesystem::path& dir, const std::string& id) {
  if (!plain_file_name(id)) return std::nullopt;
  std::ifstream in(dir / (id + ".json"), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), {});
  return parse_upload_state(text);
}

namespace {

Error cannot_save_state(int err) {
  // Past a file-size limit, the limit's own advice says what to do.
  if (err == EFBIG)
    return fail("Cannot save the upload's state: " + errno_text(err) + ", then start the upload again.");
  return fail("Cannot save the upload's state: " + errno_text(err) +
              ". Check that the disk has free space, then start the upload again.");
}

}  // namespace

// The id is used as the file name without a check here, so it must come from upload_state_id. The
// mode 0600 matches the private folder.
Status save_upload_state(const std::filesystem::path& dir, const UploadState& state) {
  // Replaced whole: a kill or a full disk leaves the record as it was.
  if (int err = write_file_atomically(dir / (state.id + ".json"), upload_state_text(state), 0600); err != 0)
    return cannot_save_state(err);
  return {};
}

// A record that is already gone is fine, and any other failure to remove it is swallowed as well,
// so callers cannot tell whether a file was deleted.
void remove_upload_state(const std::filesystem::path& dir, const std::string& id) {
  if (!plain_file_name(id)) return;
  std::error_code ec;
  std::filesystem::remove(dir / (id + ".json"), ec);
}

// Divides by 9,000 rounding up, then rounds up to whole MiB, with 8 MiB as the floor. 100 GiB
// needs 11,930,465 bytes a part, which becomes 12 MiB and 8,534 parts; 100 MiB stays at 8 MiB and
// 13 parts. S3 allows 10,000 parts, so the result stays below that limit.
uint64_t resumable_part_size(uint64_t size) {
  uint64_t q = (size + 8999) / 9000;
  uint64_t m = (q + kMiB - 1) / kMiB;
  return std::max<uint64_t>(m, 8) * kMiB;
}

namespace {

// How the file is cut. Part numbers run from 1 to parts, as S3 counts them.
struct Plan {
  uint64_t size;
  uint64_t part_size;
  uint64_t parts;
  // Every part is full but the last, which takes the remainder: 20 MiB in 8 MiB parts gives 8, 8
  // and 4. The remainder is never 0, because parts is size divided by part_size, rounded up.
  uint64_t length(uint64_t n) const { return n < parts ? part_size : size - (parts - 1) * part_size; }
};

// `path` is a local path as s3_local_files lists it (raw_name_text).
Result<std::string> read_range(const std::string& path, uint64_t offset, uint64_t length, uint64_t part) {
  // Each call opens the file for itself and reads at explicit offsets, so workers reading
  // different parts share no file position.
  Fd fd(::open(raw_name_bytes(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail("cannot open " + path + ": " + errno_text());
  std::string buf(length, '\0');
  size_t got = 0;
  // pread may return less than asked for, so the loop goes on until the range is full. An
  // interrupted call is repeated; a return of 0 means the file has shrunk since its size was
  // taken, and that fails instead of sending a part padded with zeros. A length of 0 skips the
  // loop and gives an empty body.
  while (got < length) {
    ssize_t n = ::pread(fd.get(), buf.data() + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string why = n < 0 ? errno_text() : "the file ended early";
      // Part 0 stands for the read of a whole small file, as real part numbers start at 1; it only
      // chooses the wording of the error.
      if (part == 0) return fail("reading " + path + " failed: " + why);
      return fail("reading part " + std::to_string(part) + " failed: " + why);
    }
    got += static_cast<size_t>(n);
  }
  return buf;
}

}  // namespace

// Decides between a single request, a resumed multipart upload and a new one, then sends what the
// store lacks. On cancel it returns completed = false, not an error, and leaves the record and the
// sent parts for the next call. A failed part or a failed completion also keeps the record.
Result<UploadPathResult> resumable_upload_task(const S3Service& service, const std::string& target,
                                               const std::filesystem::path& dir, const UploadPathRequest& request,
                                               const std::atomic<bool>& cancel,
                                               const std::optional<Channel>& progress) {
  const auto& client = service.client();
  struct stat st {};
  if (::stat(raw_name_bytes(request.path).c_str(), &st) != 0)
    return fail("cannot read " + request.path + ": " + errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(request.path + " is not a file");
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const uint64_t modified = ms_of(st.st_mtim);
  const uint64_t part_size = resumable_part_size(size);
  auto send = [&](const Json& m) {
    if (progress) progress->send(m);
  };

  // One request leaves nothing to continue, so no record is written. An empty file takes this way
  // too, which means the code below can rely on a size above zero.
  if (size <= part_size) {
    FW_TRY(auto headers, new_object_headers(request));
    FW_TRY(auto body, read_range(request.path, 0, size, 0));
    send(progress_json(0, size, 0, 0, 1));
    auto put = client::put_object(client, request.bucket, request.key, std::move(body), std::move(headers));
    if (!put) return fail("upload failed: " + client::sdk_error_chain(put.error()));
    send(progress_json(size, size, 0, 1, 1));
    return UploadPathResult{true, 0};
  }

  const std::string id = upload_state_id(target, request.bucket, request.key, request.path);
  std::optional<UploadState> state = load_upload_state(dir, id);
  struct Found {
    std::string etag;
    int64_t size;
  };
  std::map<int32_t, Found> listed;
  bool resumed = false;
  // The parts at the store can be reused only if the file still has the size and modification time
  // they were cut from. A part size of 0 would make the part count below divide by zero.
  if (state && state->size == size && state->modified_ms == modified && state->target == target &&
      state->part_size > 0) {
    std::optional<std::string> marker;
    bool vanished = false;
    // The store answers the parts page by page. The marker of one page asks for the next, and the
    // loop ends when the page is not truncated or names no marker.
    for (;;) {
      auto page = client::list_parts(client, state->bucket, state->key, state->upload_id, marker);
      if (!page) {
        const auto& e = page.error();
        // The store no longer knows the upload, for instance because it was completed or aborted
        // elsewhere. That is no failure: the code falls through and starts a new one.
        if ((e.code && *e.code == "NoSuchUpload") || (e.status && *e.status == 404)) {
          vanished = true;
          break;
        }
        // A store that has no ListParts cannot tell what it holds: the
        // upload cannot go on from where it stopped.
        const bool unsupported = (e.status && (*e.status == 405 || *e.status == 501)) ||
                                 (e.code && (*e.code == "NotImplemented" || *e.code == "MethodNotAllowed"));
        if (unsupported)
          return fail(
              "This upload cannot be resumed: the store does not list the parts it already holds. Discard the "
              "unfinished upload, then upload the file again.");
        return fail("could not ask which parts are there: " + client::sdk_error_chain(e));
      }
      for (const auto& p : page->parts)
        if (p.part_number && p.etag) listed[*p.part_number] = Found{*p.etag, p.size.value_or(0)};
      if (!page->is_truncated || !page->next_part_number_marker) break;
      marker = page->next_part_number_marker;
    }
    if (vanished) {
      listed.clear();
    } else {
      resumed = true;
    }
  } else if (state) {
    // The file changed since (or the record admits no plan): give the old upload up.
    (void)client::abort_multipart_upload(client, state->bucket, state->key, state->upload_id);
  }
  if (!resumed) {
    // The old record goes first, so that if creating the new upload fails, no record is left
    // pointing to the given-up one.
    remove_upload_state(dir, id);
    FW_TRY(auto headers, new_object_headers(request));
    auto created = client::create_multipart_upload(client, request.bucket, request.key, std::move(headers));
    if (!created) return fail("could not start the upload: " + client::sdk_error_chain(created.error()));
    if (!*created) return fail("the storage returned no upload id");
    // The values are matched to the fields of UploadState by position. Several neighbours share a
    // type, so a reordered field would compile and store wrong values.
    state = UploadState{id,   target,   request.bucket, request.key, request.path,
                        size, modified, **created,      part_size,   now_ms()};
    if (auto saved = save_upload_state(dir, *state); !saved) {
      // Without its record the upload could never be resumed or discarded.
      (void)client::abort_multipart_upload(client, state->bucket, state->key, state->upload_id);
      return saved.take_error();
    }
  }

  // Uses the part size of the record, not the one worked out above: the parts already at the store
  // were cut with it, and offsets and lengths must agree with them. Rounded up, 20 MiB in 8 MiB
  // parts makes 3.
  const uint64_t n_parts = (size + state->part_size - 1) / state->part_size;
  const Plan plan{size, state->part_size, n_parts};
  std::map<int32_t, std::string> done;
  uint64_t resumed_bytes = 0;
  for (const auto& [n, f] : listed) {
    // A listed part counts as done only when its number is in the plan and its size is exactly the
    // planned one. Any other is sent again, and S3 replaces a part uploaded under the same number.
    if (n >= 1 && static_cast<uint64_t>(n) <= n_parts && f.size >= 0 &&
        static_cast<uint64_t>(f.size) == plan.length(static_cast<uint64_t>(n))) {
      done[n] = f.etag;
      resumed_bytes += plan.length(static_cast<uint64_t>(n));
    }
  }

  // Guards sent, parts_done, first_error and sent_parts while the workers run. The flags stop and
  // next are atomic and need no lock.
  std::mutex mutex;
  uint64_t sent = resumed_bytes, parts_done = done.size();
  send(progress_json(sent, size, resumed_bytes, parts_done, n_parts));
  if (resumed_bytes > 0)
    fw::log::info(kLog, "Resuming the upload of " + request.path + " to " + request.bucket + "/" + request.key + ": " +
                            std::to_string(done.size()) + " of " + std::to_string(n_parts) + " parts already there");

  std::vector<int32_t> todo;
  for (uint64_t n = 1; n <= n_parts; ++n)
    if (!done.count(static_cast<int32_t>(n))) todo.push_back(static_cast<int32_t>(n));

  // Four parts in flight; the first failure stops new parts and ends the
  // requests still running.
  std::atomic<bool> stop{false};
  std::atomic<size_t> next{0};
  std::optional<std::string> first_error;
  std::map<int32_t, std::string> sent_parts;
  const std::string upload_id = state->upload_id;
  // Run by several threads at once. It captures this function's locals by reference, so share_work
  // must not return before all workers have finished.
  auto worker = [&] {
    for (;;) {
      if (stop.load()) return;
      // Takes the next index in one atomic step, so no two workers send the same part.
      size_t i = next++;
      if (i >= todo.size()) return;
      int32_t n = todo[i];
      // Keeps the first text only, since later errors are often just a result of the stop. Setting
      // the flag makes other workers quit at their next round and is also watched by upload_part.
      auto record_error = [&](std::string text) {
        std::lock_guard lock(mutex);
        if (!first_error) first_error = std::move(text);
        stop = true;
      };
      if (cancel.load(std::memory_order_relaxed)) return record_error("stopped");
      uint64_t len = plan.length(static_cast<uint64_t>(n));
      auto bytes =
          read_range(request.path, (static_cast<uint64_t>(n) - 1) * plan.part_size, len, static_cast<uint64_t>(n));
      if (!bytes) return record_error(bytes.message());
      auto etag = client::upload_part(client, request.bucket, request.key, upload_id, n, std::move(*bytes), &stop);
      if (!etag) {
        if (stop.load()) return;  // abandoned after another part failed
        return record_error("part " + std::to_string(n) + " failed: " + client::sdk_error_chain(etag.error()));
      }
      Json snapshot;
      {
        // The counts are changed and copied under one lock, so a message never mixes two states.
        // It is sent after the lock is released, so a slow channel does not hold up the other
        // workers.
        std::lock_guard lock(mutex);
        sent_parts[n] = etag->value_or("");
        sent += len;
        ++parts_done;
        snapshot = progress_json(sent, size, resumed_bytes, parts_done, n_parts);
      }
      send(snapshot);
    }
  };
  // With nothing left to send, no worker starts, which also keeps workers - 1 from wrapping
  // around; the upload then goes straight to completion.
  if (size_t workers = std::min<size_t>(4, todo.size()); workers > 0) runtime::share_work(workers - 1, worker);

  // Must come before the error check: a cancelled worker records "stopped" as the first error,
  // which would otherwise turn a cancel into a failure.
  if (cancel.load(std::memory_order_relaxed)) return UploadPathResult{false, resumed_bytes};
  if (first_error) return fail(*first_error);

  std::vector<client::CompletedPart> parts;
  for (auto& [n, e] : sent_parts) done[n] = e;
  // S3 wants the parts in ascending order of number. The map is sorted by number, so resumed and
  // newly sent parts fall into place together.
  for (const auto& [n, e] : done) parts.push_back({e, n});
  auto completed = client::complete_multipart_upload(client, state->bucket, state->key, upload_id, parts);
  if (!completed) return fail("finishing the upload failed: " + client::sdk_error_chain(completed.error()));
  // Only after the store has confirmed completion. Had the record gone earlier, a failed
  // completion could not be tried again.
  remove_upload_state(dir, state->id);
  return UploadPathResult{true, resumed_bytes};
}

// Decodes all arguments and checks the file before it touches the connection or the job table. The
// guard must live until the upload returns, because the task reads its cancel flag throughout.
Result<Json> s3_upload_path(Call& call) {
  UploadPathRequest request;
  request.bucket = call.arg<std::string>("bucket");
  request.key = call.arg<std::string>("key");
  request.path = call.arg<std::string>("path");
  request.content_type = call.optional_arg<std::string>("contentType");
  request.headers = call.optional_arg<ObjectHeaders>("headers");
  if (auto m = call.optional_arg<MetadataPairs>("metadata")) request.metadata = std::move(m->pairs);
  auto job = call.arg<std::string>("job");
  auto progress = call.optional_channel("onProgress");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY_STATUS(require_regular_file(raw_name_bytes(request.path)));
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));
  const std::string target = connection_target(*service);
  auto guard = job_register(call.state<S3JobTable>(), job);
  FW_TRY(auto dir, uploads_dir());
  FW_TRY(auto result, resumable_upload_task(*service, target, dir, request, guard->flag(), progress));
  Json out = Json::object();
  out["completed"] = result.completed;
  out["resumedBytes"] = result.resumed_bytes;
  return out;
}

// Answers the records of this connection's target, oldest first. It reads only the disk and does
// not ask the store whether the uploads still exist.
Result<Json> s3_pending_uploads(Call& call) {
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));
  const std::string target = connection_target(*service);
  FW_TRY(auto dir, uploads_dir());
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec)
    return fail("Cannot list the unfinished uploads in " + dir.string() + ": " + error_code_text(ec) +
                ". Check that the folder can be read.");
  std::vector<UploadState> states;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // A record is "{id}.json"; a hidden name is the copy of a save that was cut off.
    const std::string name = it->path().filename().string();
    if (name.starts_with(".") || !name.ends_with(".json")) continue;
    std::ifstream in(it->path(), std::ios::binary);
    if (!in || std::filesystem::is_directory(it->path())) continue;
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // A file that is no valid record is passed over, so one damaged file does not hide the others.
    auto s = parse_upload_state(text);
    if (s && s->target == target) states.push_back(std::move(*s));
  }
  std::stable_sort(states.begin(), states.end(),
                   [](const auto& a, const auto& b) { return a.started_ms < b.started_ms; });
  Json out = Json::array();
  for (const auto& s : states) out.push_back(state_json(s));
  return out;
}

// The abort at the store is tried when both the record and the connection are found, and its
// result is ignored. The record has to be read before it is removed, as it holds the upload id the
// abort needs. An unknown id also answers null.
Result<Json> s3_discard_upload(Call& call) {
  auto id = call.arg<std::string>("id");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto dir, uploads_dir());
  if (auto state = load_upload_state(dir, id)) {
    if (auto service = connection_for(call.state<S3ConnectionMap>(), conn))
      (void)client::abort_multipart_upload((*service)->client(), state->bucket, state->key, state->upload_id);
  }
  remove_upload_state(dir, id);
  return Json(nullptr);
}

}  // namespace fw::s3
