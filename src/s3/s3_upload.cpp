/*
 * Moves data between the local machine and S3: it streams one object to a file, and takes a
 * browser's multipart upload through begin, part, finish or abort. Begin stores an UploadSession
 * under the upload id S3 gave; part requests add their ETags to it, and finish or abort takes it
 * out of the map before calling S3. The session map is locked for lookups and changes, not across
 * these network calls. Beside this stand the table of cancel flags for bulk jobs, a parallel check
 * for keys that already exist, and the listing of local files to upload.
 */
#include "s3/s3_upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/log.hpp"
#include "app/raw_names.hpp"
#include "app/runtime.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "s3/s3_commands.hpp"
#include "s3/s3_connection.hpp"
#include "s3/s3_service.hpp"

namespace fw::s3 {

namespace {

constexpr std::string_view kLog = "fennowick::s3::s3_upload";
constexpr std::string_view kGone = "That upload is no longer in progress.";

// A header value the part uploader can read: visible ASCII and tab only.
std::optional<std::string> readable_header(const Call& call, std::string_view name) {
  auto v = call.header(name);
  if (!v) return std::nullopt;
  // Read as unsigned char, so that bytes from 128 up compare as large values and not as negative
  // ones. One byte outside the set makes the whole header count as absent.
  for (unsigned char c : *v)
    if (!((c >= 32 && c <= 126) || c == 9)) return std::nullopt;
  return v;
}

void add_header(client::HeaderPairs& headers, const char* name, const std::optional<std::string>& value) {
  if (auto v = clean_header_value(value)) headers.emplace_back(name, *v);
}

}  // namespace

// ---- metadata and part numbers ----

std::optional<std::map<std::string, std::string>> normalize_metadata(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  // The map merges names that become equal after trimming and lower-casing, and the last value
  // wins: " Owner"=a followed by "owner"=b leaves owner=b. It also puts the headers in name order.
  // Values are kept as given.
  std::map<std::string, std::string> out;
  for (const auto& [raw_name, value] : pairs) {
    std::string name(trim_unicode_white_space(raw_name));
    // Metadata names go out as HTTP header names, which are ASCII tokens, so
    // ASCII lower-casing covers every name the store can accept.
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (name.empty()) continue;
    out[name] = value;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Accepts an optional sign and then decimal digits alone, within the int32_t range: "+7" and "007"
// both give 7, while "", "-", " 7" and "7a" give none.
std::optional<int32_t> parse_part_number(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  int64_t v = 0;
  for (char c : digits) {
    v = v * 10 + (c - '0');
    // The loop lets 2147483648 through because it is valid after a minus sign; the check after the
    // sign is applied refuses it as a positive number. Stopping here also keeps v from overflowing
    // on a long run of digits.
    if (v > 2147483648LL) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return std::nullopt;
  return static_cast<int32_t>(v);
}

// Keeps one entry for each part number. When part 2 is sent again, its new ETag replaces the old
// one in place, since S3 keeps the latest upload of a part and completing with the earlier ETag
// would fail.
void record_part(std::vector<client::CompletedPart>& parts, client::CompletedPart part) {
  for (auto& p : parts) {
    if (p.part_number == part.part_number) {
      p = std::move(part);
      return;
    }
  }
  parts.push_back(std::move(part));
}

// ---- single download ----

Result<DownloadResult> download_to_file(S3ConnectionMap& map, const std::optional<std::string>& conn,
                                        const std::string& bucket, const std::string& key,
                                        const std::optional<std::string>& version_id, const std::string& path,
                                        const std::optional<Channel>& progress) {
  FW_TRY(auto service, transfer_connection(map, conn));
  fw::log::info(kLog, "Streaming s3://" + bucket + "/" + key + " to " + path);

  // The bytes go to a neighbour of the target, so an existing file at path stays untouched until
  // the download is complete, and the final rename stays within one directory.
  const std::string part_path = path + ".part";
  FILE* file = nullptr;
  // Kept apart from file, because open can succeed and fdopen then fail; the empty file on disk
  // must still be removed in that case.
  bool created = false;
  // Holds a disk error met inside a callback, so that it can be told from a network error once the
  // request has returned.
  std::optional<std::string> local_error;
  std::optional<uint64_t> total;
  std::string content_type = "application/octet-stream";
  uint64_t received = 0;
  uint64_t reported = 0;

  auto send_progress = [&] {
    if (!progress) return;
    Json msg = Json::object();
    msg["receivedBytes"] = received;
    msg["totalBytes"] = total ? Json(*total) : Json(nullptr);
    progress->send(msg);
  };

  client::SendOptions options;
  options.on_head = [&](const client::HeaderPairs& headers) -> Status {
    for (const auto& [name, value] : headers) {
      if (name == "content-length") {
        // A length that is malformed or negative leaves total unset, and progress messages then
        // carry null for totalBytes.
        int64_t n = -1;
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec == std::errc() && p == value.data() + value.size() && n >= 0) total = static_cast<uint64_t>(n);
      } else if (name == "content-type" && !value.empty()) {
        content_type = value;
      }
    }
    // Opened when the head arrives and not earlier, so a request that fails before that leaves
    // nothing on disk. O_TRUNC clears what an earlier attempt may have left under the same name.
    Fd fd(::open(part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.valid()) created = true;
    if (!fd.valid() || !(file = ::fdopen(fd.get(), "wb"))) {
      local_error = "Failed to create " + part_path + ": " + errno_text();
      return fail(*local_error);
    }
    fd.release();  // the stream owns it now
    // The buffer has to be set before the first write to the stream.
    std::setvbuf(file, nullptr, _IOFBF, 8192);
    send_progress();
    return {};
  };
  options.on_body = [&](std::string_view chunk) -> Status {
    if (!chunk.empty() && std::fwrite(chunk.data(), 1, chunk.size(), file) != chunk.size()) {
      local_error = "Failed to write to disk: " + errno_text(errno);
      return fail(*local_error);
    }
    received += chunk.size();
    // Reports at most once per 512 KiB received, so small chunks don't flood the channel. With
    // chunks of 200,000 bytes, messages go out at 600,000 and 1,200,000 bytes.
    if (received - reported >= 524288) {
      reported = received;
      send_progress();
    }
    return {};
  };

  // Common way out once the file may exist: closes the stream if it is still open, removes the
  // partial file if this call created it, and passes the error on. The result of fclose doesn't
  // matter here, as the data is thrown away.
  auto cleanup = [&](std::string error) -> Result<DownloadResult> {
    if (file) std::fclose(file);
    file = nullptr;
    if (created) ::unlink(part_path.c_str());
    return fail(std::move(error));
  };

  auto r = client::get_object_streamed(service->client(), bucket, key, version_id, options);
  if (!r) {
    // The disk error goes first, because the request's own failure is then just the result of the
    // callback stopping it. After that, created tells a broken body from a request that never got
    // as far as a file.
    if (local_error) return cleanup(*local_error);
    if (created) return cleanup("Failed while reading the object: " + client::sdk_error_message(r.error()));
    return fail("Failed to download object: " + client::sdk_error_message(r.error()));
  }
  if (!file) return cleanup("Failed to create " + part_path + ": no answer head");
  // Flushing before the last progress message brings out write errors still hidden in the buffer,
  // so that the full size isn't reported for data that could not be written.
  if (std::fflush(file) != 0) return cleanup("Failed to write to disk: " + errno_text(errno));
  send_progress();
  FILE* f = file;
  // Cleared before fclose, because the stream is gone even when fclose fails, and cleanup would
  // otherwise close it a second time.
  file = nullptr;
  if (std::fclose(f) != 0) return cleanup("Failed to write to disk: " + errno_text(errno));
  // The rename replaces an existing target in one step, so a reader of path sees either the old
  // file or the complete new one.
  if (::rename(part_path.c_str(), path.c_str()) != 0)
    return fail("Failed to move the download into place: " + errno_text(errno));
  return DownloadResult{path, received, content_type};
}

Result<Json> s3_download_to_path(Call& call) {
  auto bucket = call.arg<std::string>("bucket");
  auto key = call.arg<std::string>("key");
  auto path = call.arg<std::string>("path");
  auto version_id = call.optional_arg<std::string>("versionId");
  auto progress = call.channel("onProgress");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto result, download_to_file(call.state<S3ConnectionMap>(), conn, bucket, key, version_id, path, progress));
  Json out = Json::object();
  out["path"] = result.path;
  out["size"] = result.size;
  out["contentType"] = result.content_type;
  return out;
}

// ---- browser multipart sessions ----

Result<Json> s3_upload_begin(Call& call) {
  auto options = s3_option_arg<BeginUploadOptions>(call, "options");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));
  fw::log::info(kLog, "Beginning multipart upload of " + options.key + " to " + options.bucket);

  client::HeaderPairs headers;
  // A content type among the optional headers wins over the plain content_type field, unless it is
  // blank after cleaning.
  std::optional<std::string> type = options.headers ? clean_header_value(options.headers->content_type) : std::nullopt;
  headers.emplace_back("Content-Type", type ? *type : options.content_type);
  if (options.headers) {
    add_header(headers, "Cache-Control", options.headers->cache_control);
    add_header(headers, "Content-Disposition", options.headers->content_disposition);
    add_header(headers, "Content-Encoding", options.headers->content_encoding);
    add_header(headers, "Content-Language", options.headers->content_language);
  }
  if (options.metadata) {
    if (auto meta = normalize_metadata(*options.metadata)) {
      for (const auto& [name, value] : *meta) {
        // One bad metadata pair ends the command here, before S3 has opened an upload that would
        // need to be aborted.
        FW_TRY_STATUS(client::check_user_metadata(name, value));
        headers.emplace_back("x-amz-meta-" + name, value);
      }
    }
  }
  auto created = client::create_multipart_upload(service->client(), options.bucket, options.key, std::move(headers));
  if (!created) return fail("Could not start the upload: " + client::sdk_error_message(created.error()));
  // The request can succeed and still carry no upload id; without one, no part could be sent.
  if (!*created) return fail("S3 did not return an upload id");
  const std::string id = **created;

  auto session = std::make_shared<UploadSession>(UploadSession{options.bucket, options.key, id, {}});
  auto& sessions = call.state<UploadSessionMap>();
  {
    std::lock_guard lock(sessions.mutex);
    // The session id handed to the browser is the S3 upload id itself.
    sessions.items[id] = std::move(session);
  }
  Json out = Json::object();
  out["session"] = id;
  out["part_size"] = kBrowserPartSize;
  return out;
}

Result<Json> s3_upload_part(Call& call) {
  // The body is the bare bytes of the part, so the session, the connection and the part number
  // travel as headers.
  const std::string* body = call.raw_body();
  if (!body) return fail("Expected the part's bytes as a raw body.");
  auto session_id = readable_header(call, "x-upload-session");
  if (!session_id) return fail("Missing the x-upload-session header.");
  auto conn = readable_header(call, "x-s3-conn");
  auto number_text = readable_header(call, "x-part-number");
  if (!number_text) return fail("Missing the x-part-number header.");
  auto number = parse_part_number(*number_text);
  if (!number) return fail("The part number is not a number.");
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));

  auto& sessions = call.state<UploadSessionMap>();
  std::string bucket, key, upload_id;
  {
    // The fields are copied under the lock and the lock is dropped before the upload, so that
    // several parts can be sent at the same time.
    std::lock_guard lock(sessions.mutex);
    auto it = sessions.items.find(*session_id);
    if (it == sessions.items.end()) return fail(std::string(kGone));
    bucket = it->second->bucket;
    key = it->second->key;
    upload_id = it->second->upload_id;
  }
  auto etag = client::upload_part(service->client(), bucket, key, upload_id, *number, *body);
  if (!etag) return fail("Part " + std::to_string(*number) + " failed: " + client::sdk_error_message(etag.error()));
  {
    std::lock_guard lock(sessions.mutex);
    // Looked up again, because a finish or an abort may have removed the session while the part
    // was on its way. The part then answers as gone and its ETag is not recorded.
    auto it = sessions.items.find(*session_id);
    if (it == sessions.items.end()) return fail(std::string(kGone));
    record_part(it->second->parts, client::CompletedPart{*etag, *number});
  }
  return Json(nullptr);
}

Result<Json> s3_upload_finish(Call& call) {
  auto options = s3_option_arg<UploadSessionOptions>(call, "options");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));
  auto& sessions = call.state<UploadSessionMap>();
  std::shared_ptr<UploadSession> session;
  {
    std::lock_guard lock(sessions.mutex);
    auto it = sessions.items.find(options.session);
    if (it == sessions.items.end()) return fail(std::string(kGone));
    // Taking the session out under the lock leaves this call as its sole user, so the parts can be
    // sorted and sent without locking. A part that completes later finds no session.
    session = std::move(it->second);
    sessions.items.erase(it);
  }
  // Parts are recorded in the order their uploads end, for instance 2, 1, 3, but S3 demands
  // ascending part numbers when completing.
  std::stable_sort(session->parts.begin(), session->parts.end(),
                   [](const auto& a, const auto& b) { return a.part_number < b.part_number; });
  auto done = client::complete_multipart_upload(service->client(), session->bucket, session->key, session->upload_id,
                                                session->parts);
  if (!done) return fail("Could not finish the upload: " + client::sdk_error_message(done.error()));
  fw::log::info(kLog, "Finished multipart upload of " + session->key);
  return Json(nullptr);
}

Result<Json> s3_upload_abort(Call& call) {
  auto options = s3_option_arg<UploadSessionOptions>(call, "options");
  auto conn = call.optional_arg<std::string>("conn");
  // Uses a plain lookup instead of connection_for: for an abort, a closed connection or an unknown
  // session means there is nothing to do, and the answer is null and not an error.
  auto service = call.state<S3ConnectionMap>().find(connection_id(conn));
  if (!service) return Json(nullptr);
  auto& sessions = call.state<UploadSessionMap>();
  std::shared_ptr<UploadSession> session;
  {
    std::lock_guard lock(sessions.mutex);
    auto it = sessions.items.find(options.session);
    if (it == sessions.items.end()) return Json(nullptr);
    session = std::move(it->second);
    sessions.items.erase(it);
  }
  auto done = client::abort_multipart_upload(service->client(), session->bucket, session->key, session->upload_id);
  if (!done) return fail("Could not abandon the upload cleanly: " + client::sdk_error_message(done.error()));
  return Json(nullptr);
}

// ---- job table ----

BulkJobGuard::BulkJobGuard(std::string id, S3JobTable& table, std::shared_ptr<std::atomic<bool>> flag)
    : id_(std::move(id)), table_(&table), flag_(std::move(flag)) {}

// Ties the table entry to the guard's lifetime, so a job that returns early on an error is removed
// too. The table must outlive the guard, which holds a bare pointer to it.
BulkJobGuard::~BulkJobGuard() { job_table_remove(*table_, id_); }

// The table and the guard share one flag: job_cancel sets it through the table, and the running
// job can see it through its guard. The entry stays until the guard is destroyed.
std::unique_ptr<BulkJobGuard> job_register(S3JobTable& table, const std::string& id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(table.mutex);
    table.jobs[id] = flag;
  }
  return std::make_unique<BulkJobGuard>(id, table, std::move(flag));
}

void job_table_remove(S3JobTable& table, const std::string& id) {
  std::lock_guard lock(table.mutex);
  table.jobs.erase(id);
}

void job_cancel(S3JobTable& table, const std::string& id) {
  std::lock_guard lock(table.mutex);
  auto it = table.jobs.find(id);
  // An id that is not in the table, such as that of a job already ended, is ignored. Relaxed order
  // is enough because the flag stands alone and no other data is published with it.
  if (it != table.jobs.end()) it->second->store(true, std::memory_order_relaxed);
}

Result<Json> s3_job_cancel(Call& call) {
  auto job = call.arg<std::string>("job");
  job_cancel(call.state<S3JobTable>(), job);
  return Json(nullptr);
}

// ---- existing keys ----

Result<Json> s3_existing_keys(Call& call) {
  auto options = s3_option_arg<S3ExistingKeysOptions>(call, "options");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));

  enum class Presence { Exists, Absent, Unchecked };
  const auto& keys = options.keys;
  // Starts as Unchecked, so a key counts as absent only after S3 has said so.
  std::vector<Presence> states(keys.size(), Presence::Unchecked);
  std::atomic<size_t> next{0};
  auto worker = [&] {
    // The shared counter hands each index to one worker, and a worker writes just the slot of its
    // own index, so states needs no lock.
    for (size_t i = next++; i < keys.size(); i = next++) {
      auto r = client::head_object(service->client(), options.bucket, keys[i]);
      if (r) {
        states[i] = Presence::Exists;
      } else {
        const auto& e = r.error();
        // The status is tested as well as the code, since an answer to HEAD has no body to carry
        // an error code. Other failures, such as 403 or a lost connection, say nothing about the
        // key and leave it unchecked.
        bool not_found =
            (e.status && *e.status == 404) || (e.code && (*e.code == "NotFound" || *e.code == "NoSuchKey"));
        states[i] = not_found ? Presence::Absent : Presence::Unchecked;
      }
    }
  };
  // At most eight checks in flight; each worker starts the next key as soon
  // as its check completes.
  if (size_t workers = std::min<size_t>(8, keys.size()); workers > 0) runtime::share_work(workers - 1, worker);

  std::vector<std::string> existing;
  uint64_t unchecked = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (states[i] == Presence::Exists) existing.push_back(keys[i]);
    if (states[i] == Presence::Unchecked) ++unchecked;
  }
  std::stable_sort(existing.begin(), existing.end());
  Json out = Json::object();
  out["existing"] = existing;
  out["unchecked"] = unchecked;
  return out;
}

// ---- local files ----

Result<std::vector<LocalFileEntry>> local_files_blocking(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<LocalFileEntry> out;
  std::error_code ec;
  // Paths are answered as raw_name_text, so that a file whose name is not
  // UTF-8 can still be uploaded by the path listed; names (the keys) are
  // plain text.
  fs::path picked(raw_name_bytes(dir));
  // This test follows symbolic links, so a picked link to a file is listed as that file. The name
  // is then the file name alone, and a size that can't be read is given as 0.
  if (fs::is_regular_file(picked, ec)) {
    std::error_code size_ec;
    uint64_t size = fs::file_size(picked, size_ec);
    out.push_back({raw_name_text(picked.native()), utf8_lossy(picked.filename().string()), size_ec ? 0 : size});
    return out;
  }
  // Names are taken relative to the parent, so that they keep the picked folder's own name: for
  // /home/photos, the file /home/photos/a/1.jpg is named photos/a/1.jpg.
  fs::path base = picked.has_parent_path() ? picked.parent_path() : picked;
  const std::string base_text = base.string();
  // Folders still to be read wait on this stack instead of in recursive calls, so deep trees don't
  // use up the call stack. The order of the visits doesn't matter, as the list is sorted at the
  // end.
  std::vector<fs::path> stack{picked};
  while (!stack.empty()) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    std::error_code open_ec;
    fs::directory_iterator it(folder, open_ec);
    // One folder that can't be opened fails the whole listing, so the user doesn't upload a tree
    // with a silent gap.
    if (open_ec) return fail("cannot read " + utf8_lossy(folder.string()) + ": " + error_code_text(open_ec));
    for (; it != fs::directory_iterator(); it.increment(open_ec)) {
      if (open_ec) return fail("cannot read " + utf8_lossy(folder.string()) + ": " + error_code_text(open_ec));
      std::error_code type_ec;
      // Doesn't follow links: a symbolic link is neither a directory nor a regular file here and
      // is left out, which also keeps a link to a parent folder from making the walk endless.
      fs::file_status st = it->symlink_status(type_ec);
      if (type_ec) continue;
      if (fs::is_directory(st)) {
        stack.push_back(it->path());
      } else if (fs::is_regular_file(st)) {
        std::string full = it->path().string();
        std::string name = full;
        if (full.compare(0, base_text.size(), base_text) == 0) {
          fs::path rel = fs::path(full).lexically_relative(base);
          if (!rel.empty()) name = rel.generic_string();
        }
        std::error_code size_ec;
        uint64_t size = it->file_size(size_ec);
        out.push_back({raw_name_text(full), utf8_lossy(name), size_ec ? 0 : size});
      }
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

Result<Json> s3_local_files(Call& call) {
  auto dir = call.arg<std::string>("dir");
  FW_TRY(auto entries, local_files_blocking(dir));
  Json out = Json::array();
  // Each entry goes out as an array in the fixed order path, name, size, not as an object with
  // named fields.
  for (const auto& e : entries) out.push_back(Json::array({e.path, e.name, e.size}));
  return out;
}

}  // namespace fw::s3
