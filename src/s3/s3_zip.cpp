// The zip download job: every object under a prefix streamed, one at a time,
// into one ZIP file written beside the target as "{zipPath}.part" and moved
// into place only when complete. Entries carry ZIP64 sizes whenever their
// length is not known up front, so archives above 4 GiB stay readable.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>

#include "app/log.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "s3/client/multipart.hpp"
#include "s3/s3_bulk.hpp"
#include "s3/s3_connection.hpp"
#include "s3/s3_upload.hpp"

namespace fw::s3 {

namespace {

// Formats that are already compressed, where deflating again would cost time and save next to
// nothing. The entries are lower case because the name is lowered before it is compared.
constexpr const char* kStoredExtensions[] = {"zip",  "gz",   "tgz",     "bz2", "xz",   "zst",  "7z",   "rar",
                                             "jpg",  "jpeg", "png",     "gif", "webp", "heic", "avif", "mp3",
                                             "mp4",  "m4a",  "mov",     "mkv", "webm", "avi",  "pdf",  "docx",
                                             "xlsx", "pptx", "parquet", "orc", "avro", "jar",  "apk",  "woff2"};

// Why the zip writer failed, in our words: the system's cause (a full disk,
// the file-size limit, …) when it names one.
std::string zip_cause(struct archive* a) { return os_cause_or(archive_errno(a), "the zip writer failed"); }

}  // namespace

// Compares what follows the last dot, with ASCII letters lowered, so "Photo.JPG" is stored. A name
// without a dot is compared whole, which means that a file called just "zip" is stored too.
bool zip_stores_without_compression(std::string_view name) {
  size_t dot = name.rfind('.');
  std::string ext(dot == std::string_view::npos ? name : name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const char* s : kStoredExtensions)
    if (ext == s) return true;
  return false;
}

// Turns a key into its path inside the archive, or none when it has no usable one. With the prefix
// "a/", the key "a/b/c.txt" gives "b/c.txt", while "a/" itself and "a/../c" give none.
std::optional<std::string> zip_entry_name(std::string_view key, std::string_view prefix) {
  std::string_view n = key;
  if (n.starts_with(prefix)) n.remove_prefix(prefix.size());
  while (!n.empty() && n.front() == '/') n.remove_prefix(1);
  if (n.empty()) return std::nullopt;
  // Readers on other systems take a backslash as a folder separator: a name
  // that starts with one, or whose pieces split at either separator include
  // "." or "..", could land outside the folder it is unpacked into.
  if (n.front() == '\\') return std::nullopt;
  size_t start = 0;
  // The loop also runs with start equal to the length, where the piece is empty and passes; end +
  // 1 then moves start past the length and stops it. Empty pieces, as in "b//c", are accepted.
  while (start <= n.size()) {
    size_t end = n.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = n.size();
    std::string_view piece = n.substr(start, end - start);
    if (piece == "." || piece == "..") return std::nullopt;
    start = end + 1;
  }
  return std::string(n);
}

Result<Json> s3_download_zip(Call& call) {
  auto bucket = call.arg<std::string>("bucket");
  auto prefix = call.arg<std::string>("prefix");
  auto zip_path = call.arg<std::string>("zipPath");
  auto job_id = call.arg<std::string>("job");
  auto progress = call.channel("onProgress");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, connection_for(call.state<S3ConnectionMap>(), conn));
  // Registered before the listing begins, so that a cancel can already take effect while the keys
  // are being collected. The guard takes the id out of the table on whichever return is reached.
  auto guard = job_register(call.state<S3JobTable>(), job_id);
  BulkProgressTracker tracker(progress);
  FW_TRY(ListedPrefix listed, list_for_job(service->client(), bucket, prefix, guard->flag(), tracker));
  const std::vector<ListedObject>& objects = listed.objects;

  // Its destructor sends a last progress update on every return from here on, changing no figure
  // but passing true where the other updates pass false. It is declared after the tracker and so
  // is destroyed before it, while the reference still holds.
  struct Resend {
    BulkProgressTracker& t;
    ~Resend() {
      t.update([](BulkProgress&) {}, true);
    }
  } resend{tracker};

  // Kept beside the target so that the final rename stays within one directory. A leftover of the
  // same name from an earlier run is emptied by O_TRUNC.
  const std::string temp = zip_path + ".part";
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return fail("cannot create " + temp + ": " + errno_text());

  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_bytes_per_block(a, 8192);
  // A last block size of 1 stops the writer from padding the end of the file up to a full
  // 8192-byte block.
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_set_format_option(a, "zip", "compression-level", "6");
  // Names are UTF-8: the writer marks every one beyond ASCII as such.
  archive_write_set_format_option(a, "zip", "hdrcharset", "UTF-8");
  // Frees the archive before closing the descriptor, because freeing an open archive can still
  // write to it. Callers build the error first, so zip_cause reads the archive while it exists.
  auto abandon = [&](Error error) -> Result<Json> {
    archive_write_free(a);
    fd.close_now();
    ::unlink(temp.c_str());
    if (error.kind != ErrorKind::Cancelled) return error;
    return bulk_result_json(tracker.snapshot(), {}, true);
  };
  if (archive_write_open_fd(a, fd.get()) != ARCHIVE_OK)
    return abandon(fail("cannot start the zip " + temp + ": " + zip_cause(a)));

  std::set<std::string> names;
  std::vector<BulkFailure> failures;
  for (const auto& object : objects) {
    // Seen between objects; on_body looks at the same flag for each chunk, so one large object
    // cannot hold up a cancel. The failures gathered so far are returned with the cancelled
    // result.
    if (guard->cancelled()) {
      auto snap = tracker.snapshot();
      archive_write_free(a);
      fd.close_now();
      ::unlink(temp.c_str());
      return bulk_result_json(snap, failures, true);
    }
    auto name = zip_entry_name(object.key, prefix);
    // The insert also catches two keys that end up with one name: with an empty prefix, "a/b" and
    // "/a/b" both give "a/b". The later one is listed as a failure and the job goes on.
    if (!name || !names.insert(*name).second) {
      failures.push_back({object.key, "its name is not a safe path in a zip"});
      tracker.update([](BulkProgress& p) { ++p.failed; }, false);
      continue;
    }
    bool entry_started = false;
    // Keeps apart the two ways a download can fail: a cause of our own, set by the callbacks, ends
    // the whole job, whereas an error from the store alone may cost just this object.
    std::optional<Error> job_error;
    client::SendOptions options;
    // The entry is opened only when the response head arrives, so a request that fails before then
    // leaves nothing in the archive. The compression method has to be chosen before the header is
    // written, as it applies to the entries that follow.
    options.on_head = [&](const client::HeaderPairs&) -> Status {
      if (zip_stores_without_compression(*name))
        archive_write_zip_set_compression_store(a);
      else
        archive_write_zip_set_compression_deflate(a);
      struct archive_entry* e = archive_entry_new();
      archive_entry_set_pathname_utf8(e, name->c_str());
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, 0644);
      // The entry is stamped with the time of the download, not with the object's own modification
      // time.
      archive_entry_set_mtime(e, std::time(nullptr), 0);
      // No size: the writer then records the sizes after the data, with
      // ZIP64 fields, whatever the object turns out to hold.
      int rc = archive_write_header(a, e);
      // Freed before the result is looked at, so that both outcomes release it; the header has
      // been written by then.
      archive_entry_free(e);
      if (rc != ARCHIVE_OK) {
        job_error = fail("cannot add " + *name + " to the zip: " + zip_cause(a));
        return *job_error;
      }
      entry_started = true;
      return {};
    };
    options.on_body = [&](std::string_view chunk) -> Status {
      if (guard->cancelled()) {
        job_error = fail(ErrorKind::Cancelled, "cancelled");
        return *job_error;
      }
      if (!chunk.empty() && archive_write_data(a, chunk.data(), chunk.size()) < 0) {
        job_error = fail("writing the zip failed: " + zip_cause(a));
        return *job_error;
      }
      tracker.update([&](BulkProgress& p) { p.bytes_done += chunk.size(); }, false);
      return {};
    };
    auto r = client::get_object_streamed(service->client(), bucket, object.key, std::nullopt, options);
    // Checked before r, because an error returned by a callback makes the transfer fail too and
    // its real cause is here.
    if (job_error) {
      if (job_error->kind == ErrorKind::Cancelled) {
        auto snap = tracker.snapshot();
        archive_write_free(a);
        fd.close_now();
        ::unlink(temp.c_str());
        return bulk_result_json(snap, failures, true);
      }
      return abandon(*job_error);
    }
    // Once the entry has begun, part of the object is already in the archive and cannot be taken
    // back, so the whole zip is given up. Before that, the object is only noted as failed and the
    // next one follows.
    if (!r) {
      if (entry_started)
        return abandon(fail("reading " + object.key + " failed: " + client::sdk_error_message(r.error())));
      failures.push_back({object.key, client::sdk_error_chain(r.error())});
      tracker.update([](BulkProgress& p) { ++p.failed; }, false);
      continue;
    }
    if (archive_write_finish_entry(a) != ARCHIVE_OK) return abandon(fail("writing the zip failed: " + zip_cause(a)));
    tracker.update([](BulkProgress& p) { ++p.files_done; }, false);
  }
  // Closing writes the central directory, without which the file is no readable zip, so its result
  // counts as much as that of any write. The cause is read before the archive is freed.
  if (archive_write_close(a) != ARCHIVE_OK) {
    std::string why = zip_cause(a);
    archive_write_free(a);
    return fail("finishing the zip failed: " + why);
  }
  archive_write_free(a);
  // The data is forced to disk before the rename, so the final name does not come to stand for
  // contents still only in memory. EINVAL is let pass: it means that the target does not support
  // syncing.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return fail("writing the zip failed: " + errno_text());
  // Some file systems report a delayed write error only on close, so this is the last chance to
  // notice one before the move.
  if (int err = fd.close_now(); err != 0) return fail("writing the zip failed: " + errno_text(err));
  // The rename replaces an existing file at zip_path in one step; up to here that file is
  // untouched.
  if (::rename(temp.c_str(), zip_path.c_str()) != 0) return fail("cannot move the zip into place: " + errno_text());
  fw::log::info("fennowick::s3::s3_zip", "Wrote " + std::to_string(names.size()) + " entries to " + zip_path);
  return bulk_result_json(tracker.snapshot(), failures, guard->cancelled());
}

}  // namespace fw::s3
