#include "jsonlarge/download.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "http/http_client.hpp"
#include "http/url.hpp"
#include "jsonlarge/doc.hpp"
#include "jsonlarge/space_guard.hpp"

namespace fw::jsonlarge {

namespace {

// The record a partial file of ours carries: an extended attribute holding
// the name of the file it becomes. A file without it is someone else's.
constexpr const char* kPartialRecord = "user.fennowick.download-of";
constexpr int kMaxPartialNames = 100;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool has_record(int fd, const std::string& of) {
  char value[256];
  ssize_t n = ::fgetxattr(fd, kPartialRecord, value, sizeof value);
  return n >= 0 && std::string_view(value, static_cast<size_t>(n)) == of;
}

// A partial file this program made for `of` and no download is writing:
// opened without following links, checked again on the descriptor, locked
// and emptied. None for any other file of that name, which stays untouched.
Fd reuse_partial(const fs::path& part, const std::string& of) {
  struct stat named {};
  char value[256];
  if (::lstat(part.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return {};
  ssize_t n = ::lgetxattr(part.c_str(), kPartialRecord, value, sizeof value);
  if (n < 0 || std::string_view(value, static_cast<size_t>(n)) != of) return {};
  Fd fd(::open(part.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  if (!fd || ::fstat(fd.get(), &opened) != 0 || !same_file(named, opened) || !has_record(fd.get(), of)) return {};
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd.get(), 0) != 0) return {};
  return fd;
}

}  // namespace

Result<PartialFile> open_partial_file(const fs::path& target) {
  const std::string of = target.filename().string();
  const fs::path standard = partial_path(target);
  for (int i = 0; i < kMaxPartialNames; ++i) {
    fs::path part = standard;
    if (i > 0) part.replace_filename(standard.stem().string() + "-" + std::to_string(i) + ".part");
    Fd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) {
      // A file system without extended attributes keeps no record: the file
      // is still ours for this download, and only a later one takes it for
      // someone else's.
      (void)::fsetxattr(fd.get(), kPartialRecord, of.data(), of.size(), 0);
      (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
      return PartialFile{std::move(fd), part};
    }
    if (errno != EEXIST) return fail(errno_text(errno));
    if (Fd ours = reuse_partial(part, of)) return PartialFile{std::move(ours), part};
  }
  return fail("no free name is left beside it for the partial file");
}

void remove_partial_file(PartialFile& partial) {
  struct stat opened {
  }, named{};
  if (partial.fd && ::fstat(partial.fd.get(), &opened) == 0 && ::lstat(partial.path.c_str(), &named) == 0 &&
      same_file(opened, named))
    ::unlink(partial.path.c_str());
  partial.fd.close();
}

Result<uint64_t> json_download_part(const std::string& url, const fs::path& target, JobProgress& progress,
                                    AfterFailure after_failure) {
  FW_TRY(http::Url parsed, http::validate_http_url(url));
  http::ClientSettings settings;
  settings.connect_timeout = std::chrono::seconds(kConnectTimeoutSeconds);
  settings.stall_timeout = std::chrono::seconds(kStallTimeoutSeconds);
  FW_TRY(http::Client client, http::Client::create(std::move(settings)));

  std::optional<PartialFile> partial;
  std::optional<BufferedWriter> writer;
  SpaceGuard space(partial_path(target), "the download");
  uint64_t total = 0;

  http::Request request;
  request.url = parsed;
  http::Handlers handlers;
  handlers.on_head = [&](const http::ResponseHead& head) -> Status {
    if (head.status < 200 || head.status > 299) {
      std::string reason(http::reason_phrase(head.status));
      return fail("That URL returned " + std::to_string(head.status) + (reason.empty() ? "" : " " + reason) + ".");
    }
    uint64_t length = head.content_length().value_or(0);
    progress.bytes_done.store(0, std::memory_order_relaxed);
    progress.bytes_total.store(length, std::memory_order_relaxed);
    if (length > 0) {
      auto available = probe_free_space(partial_path(target).parent_path());
      if (available && *available < length + kKeepFreeBytes)
        return fail("Not enough free space to download this file. It needs about " + std::to_string(megabytes(length)) +
                    " MB free, but only " + std::to_string(*available >> 20) + " MB is available.");
    }
    auto opened = open_partial_file(target);
    if (!opened)
      return fail("Cannot start the download in " + target.parent_path().string() + ": " + opened.message() +
                  ". Choose a folder you can write to.");
    partial = std::move(*opened);
    writer.emplace(partial->fd.get(), kBlockBytes);
    return {};
  };
  handlers.on_body = [&](std::string_view chunk) -> Status {
    if (!writer->write(chunk.data(), chunk.size()))
      return fail("Cannot write the download: " + errno_text(writer->error()));
    total += chunk.size();
    progress.bytes_done.store(total, std::memory_order_relaxed);
    return space.check(total);
  };

  // A cancel takes the partial file away, and so does any failure when
  // nothing else would: the caller does not keep it, or it has a name of
  // its own that only this download knows.
  auto settle_partial = [&](bool cancelled) {
    if (!partial) return;
    const bool keep = !cancelled && after_failure == AfterFailure::KeepPartial && partial->path == partial_path(target);
    if (keep)
      partial->fd.close();
    else
      remove_partial_file(*partial);
  };
  auto give_up = [&](std::string sentence) -> Result<uint64_t> {
    settle_partial(false);
    return fail(std::move(sentence));
  };

  http::SendResult sent = client.send(request, handlers, &progress.cancel);
  if (!sent.ok() || progress.cancel.load()) {
    bool cancelled = progress.cancel.load() || sent.failure->kind == http::Failure::Kind::Aborted;
    if (writer) writer->flush();  // errors do not matter any more
    settle_partial(cancelled);
    if (cancelled) return fail(ErrorKind::Cancelled, kCancelled);
    return fail(sent.failure->sentence(url));
  }
  if (!writer) return fail("That URL returned no response.");
  if (!writer->flush()) return give_up("Cannot write the download: " + errno_text(writer->error()));
  (void)::fremovexattr(partial->fd.get(), kPartialRecord);
  if (::rename(partial->path.c_str(), target.c_str()) != 0)
    return give_up("The download could not be saved as " + target.string() + ": " + errno_text(errno) +
                   ". Choose another name or folder.");
  partial->fd.close();
  return total;
}

}  // namespace fw::jsonlarge
