/*
 * Fetches one model file over HTTP into a partial file, checks it and renames it to its final
 * name. model_download_task looks up the model, registers the download, lets run_download do the
 * work and turns its result into one closing event. run_download first asks the hub for size and
 * digest, then streams the body through callbacks that share its local variables: the head
 * callback decides between resuming and starting over and opens the file, and the body callback
 * writes, counts and reports. The checks run after the transfer, so the final name appears last.
 * The hub override is shared between threads under its own mutex.
 */
#include "ai/model_download.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/helpers.hpp"
#include "app/log.hpp"
#include "app/paths.hpp"
#include "app/task.hpp"
#include "base/ascii.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "http/http_client.hpp"

namespace fw::ai {

namespace {

constexpr std::string_view kLogTarget = "fennowick::ai::model_download";
constexpr std::string_view kHub = "https://huggingface.co";
constexpr auto kConnectLimit = std::chrono::seconds(20);
constexpr auto kStallLimit = std::chrono::seconds(60);
constexpr auto kProgressEvery = std::chrono::milliseconds(200);
constexpr size_t kDigestBlock = 1024 * 1024;

std::mutex g_hub_mutex;
std::optional<ModelHubForTests> g_hub;

bool is_loopback_host(const http::Url& url) {
  std::string host = url.hostname();
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

std::optional<ModelHubForTests> test_hub() {
  std::lock_guard lock(g_hub_mutex);
  return g_hub;
}

// Downloads travel over https only. The one exception is a plain-http test
// hub on a loopback address, which may send the download to loopback
// addresses over http too.
bool allowed_hop(const http::Url& url, bool loopback_http) {
  if (url.scheme() == "https") return true;
  return loopback_http && url.scheme() == "http" && is_loopback_host(url);
}

struct Hub {
  std::string base;
  http::ClientSettings settings;
  bool loopback_http = false;
};

Hub current_hub() {
  Hub hub{std::string(kHub), {}, false};
  hub.settings.connect_timeout = kConnectLimit;
  hub.settings.stall_timeout = kStallLimit;
  hub.settings.user_agent = "Fennowick/0.1.0";
  hub.settings.max_redirects = 10;
  // A test hub replaces the address and certificate roots but keeps the limits above, except for a
  // stall limit of its own.
  if (auto test = test_hub()) {
    hub.base = test->base_url;
    hub.settings.extra_roots = test->roots;
    if (test->stall_limit) hub.settings.stall_timeout = *test->stall_limit;
    auto url = http::Url::parse(test->base_url);
    // Plain http is accepted just for an http hub on a loopback host. An http hub elsewhere leaves
    // this false, and allowed_hop then rejects its address.
    hub.loopback_http = url && url->scheme() == "http" && is_loopback_host(*url);
  }
  return hub;
}

// Removes all quotes at both ends, paired or not. A weak tag such as W/"..." keeps its prefix and
// later fails the length check.
std::string_view strip_quotes(std::string_view v) {
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  return v;
}

// The text of a failed exchange for "Download interrupted: {}". Only the
// hub's host is named: after the hub's redirect the address is a signed
// storage address whose query is a credential.
std::string failure_text(const http::Failure& failure, std::string_view url) {
  if (failure.kind != http::Failure::Kind::Http) return failure.sentence(url);
  if (failure.http.kind == HttpFailure::Kind::Body || failure.http.timeout)
    return describe_http_interruption(failure.http, url);
  // Works on a copy with the address cleared before the description is built, so the signed
  // address stays out of the message. The last recorded cause is added for detail.
  HttpFailure shown = failure.http;
  shown.url.clear();
  std::string text = shown.description();
  if (!failure.http.causes.empty()) text += ": " + failure.http.causes.back();
  return text;
}

// The partial file, written through one descriptor, never through a link.
class PartialFile {
 public:
  Status open(const fs::path& path, bool append) {
    // O_NOFOLLOW makes the open fail when the path is a link. Without append, whatever the file
    // held is discarded.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC);
    fd_.reset(::open(path.c_str(), flags, 0600));
    if (!fd_.valid()) return fail("Cannot write " + path.string() + ": " + errno_text());
    // A partial file left by an earlier version may be wider.
    ::fchmod(fd_.get(), 0600);
    path_ = path;
    return {};
  }
  Status write(std::string_view bytes) {
    // write_all returns the error number itself, so the text is made from that value and not from
    // errno.
    if (int err = write_all(fd_.get(), bytes); err != 0)
      return fail("Cannot write " + path_.string() + ": " + errno_text(err));
    return {};
  }
  // Pushes the data to the disk. The failure paths of run_download ignore the result, since they
  // can be reached before the file was opened.
  Status flush() {
    if (::fdatasync(fd_.get()) != 0) return fail(errno_text());
    return {};
  }

 private:
  Fd fd_;
  fs::path path_;
};

bool starts_with_gguf_magic(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return false;
  char magic[4];
  ssize_t n = ::pread(fd.get(), magic, sizeof magic, 0);
  // A file shorter than four bytes gives a short read and counts as no match.
  return n == 4 && std::memcmp(magic, "GGUF", 4) == 0;
}

Json progress_event(uint64_t received, std::optional<uint64_t> total) {
  Json e = Json::object();
  e["type"] = "progress";
  e["received"] = received;
  e["total"] = total ? Json(*total) : Json(nullptr);
  return e;
}

// Either value may be missing. Without a size the check falls back to Content-Length; without a
// digest the checksum step is skipped.
struct Facts {
  std::optional<uint64_t> remote_size;
  std::optional<std::string> remote_digest;
};

// HEAD on the file address itself (no redirects): whatever goes wrong here
// only means that nothing is known in advance.
Facts ask_hub(const Hub& hub, const http::Url& url, const std::atomic<bool>& cancel) {
  Facts facts;
  auto settings = hub.settings;
  settings.follow_redirects = false;
  auto client = http::Client::create(settings);
  if (!client) return facts;
  http::Request request;
  request.method = "HEAD";
  request.url = url;
  http::Handlers handlers;
  // The status is not looked at, so a redirect answer can supply these headers too.
  handlers.on_head = [&](const http::ResponseHead& head) -> Status {
    if (auto v = head.header("x-linked-size")) facts.remote_size = parse_linked_size(*v);
    if (auto v = head.header("x-linked-etag")) facts.remote_digest = parse_linked_etag(*v);
    return {};
  };
  (void)client->send(request, handlers, &cancel);
  return facts;
}

// Returns the size of the finished file. A failure before the rename leaves an existing model file
// as it was, and the partial file stays for a later resume unless a content check deletes it.
Result<uint64_t> run_download(const AiModel& model, const fs::path& dir, const std::atomic<bool>& cancel,
                              const EventSink& send) {
  const Hub hub = current_hub();
  const std::string url_text = model_file_url(model);
  auto url = http::Url::parse(url_text);
  if (!url) return fail("Download failed: " + url.message());
  if (!allowed_hop(*url, hub.loopback_http)) return fail("Download failed: the model hub must be reached over https.");

  Facts facts = ask_hub(hub, *url, cancel);

  if (auto made = paths::ensure_private_dir(dir); !made)
    return fail("Cannot create " + dir.string() + ": " + made.message());
  const fs::path target = dir / model.file;
  const fs::path partial = partial_download_path(target);

  uint64_t resume_from = 0;
  {
    struct stat st {};
    // lstat does not follow a link, so a link or folder at this path is not taken for a partial
    // file and nothing is resumed.
    if (::lstat(partial.c_str(), &st) == 0 && S_ISREG(st.st_mode)) resume_from = static_cast<uint64_t>(st.st_size);
  }
  // A partial file longer than the announced size cannot be a beginning of it: 1200 bytes against
  // 1000 start over. An equal length is kept; the range then starts at the end of the file, and a
  // 416 answer means it is complete.
  if (facts.remote_size && *facts.remote_size < resume_from) resume_from = 0;

  FW_TRY(auto client, http::Client::create(hub.settings));
  http::Request request;
  request.url = *url;
  if (resume_from > 0) request.headers.emplace_back("Range", http::range_header_value(resume_from));

  PartialFile file;
  bool complete_already = false;
  bool appending = false;
  uint64_t received = resume_from;
  std::optional<uint64_t> total;
  std::optional<Error> stop;  // a failure decided inside the callbacks
  auto last_progress = std::chrono::steady_clock::now();

  http::Handlers handlers;
  handlers.on_redirect = [&](const http::Url& next) -> Status {
    if (allowed_hop(next, hub.loopback_http)) return {};
    return fail("Download failed: the model hub sent the download to an address that is not https.");
  };
  handlers.on_head = [&](const http::ResponseHead& head) -> Status {
    const int status = head.status;
    if (status >= 200 && status <= 299) {
      // Only 206 continues the partial file. A server that ignores the range answers 200 with the
      // whole body, which must replace the old bytes and not follow them.
      appending = status == 206;
      if (!appending) resume_from = 0;
    } else if (status == 401 || status == 403) {
      return fail("Hugging Face refused the download (" + std::to_string(status) + " " +
                  std::string(http::reason_phrase(status)) +
                  "). The model page may ask you to accept its license first.");
    } else if (status == 416 && resume_from > 0) {
      // Returning a failure is how a callback ends the exchange. This flag marks the case as
      // success and is tested first after the send, before the failure is looked at.
      complete_already = true;
      return fail(ErrorKind::Cancelled, "complete");  // nothing more to read
    } else {
      std::string reason(http::reason_phrase(status));
      return fail("Download failed: " + std::to_string(status) + (reason.empty() ? "" : " " + reason));
    }
    if (facts.remote_size) {
      total = facts.remote_size;
    } else if (auto length = head.content_length()) {
      // The length of a 206 answer covers just the remainder: 600 bytes after a resume at 400 make
      // a total of 1000.
      total = *length + (appending ? resume_from : 0);
    }
    // Opened only once the status is accepted, so a refused request cannot truncate a partial file
    // that is still useful.
    if (auto opened = file.open(partial, appending); !opened) return opened;
    received = resume_from;
    send(progress_event(received, total));
    last_progress = std::chrono::steady_clock::now();
    return {};
  };
  handlers.on_body = [&](std::string_view chunk) -> Status {
    // The chunk is written before the cancel flag is read, so bytes that have arrived count
    // towards a later resume.
    FW_TRY_STATUS(file.write(chunk));
    received += chunk.size();
    if (cancel.load(std::memory_order_relaxed)) {
      // Remembered outside the callback so that a cancel noticed here ends the same way as one
      // noticed by the client, which reports Aborted.
      stop = fail(ErrorKind::Cancelled, "Cancelled");
      return fail(ErrorKind::Cancelled, "Cancelled");
    }
    auto now = std::chrono::steady_clock::now();
    if (now - last_progress >= kProgressEvery) {
      send(progress_event(received, total));
      last_progress = now;
    }
    return {};
  };

  auto sent = client.send(request, handlers, &cancel);
  if (complete_already) {
    received = resume_from;
    // With no announced size, the length of the partial file stands as the total, and the size
    // check below passes.
    total = facts.remote_size ? *facts.remote_size : resume_from;
  } else if (!sent.ok()) {
    const auto& failure = *sent.failure;
    if (stop || failure.kind == http::Failure::Kind::Aborted) {
      (void)file.flush();
      return fail(ErrorKind::Cancelled, "Cancelled");
    }
    if (failure.kind == http::Failure::Kind::Stopped) {
      (void)file.flush();
      // The message was written by one of the callbacks, such as a refused status or a failed
      // write, and is passed on unchanged.
      return fail(failure.message);
    }
    if (!failure.head_received) return fail("Download failed: " + failure.sentence(url_text));
    (void)file.flush();
    return fail("Download interrupted: " + failure_text(failure, url_text) + ". Try again to resume.");
  } else {
    FW_TRY_STATUS(file.flush());
    // Reports the final count, which the throttling may have held back.
    send(progress_event(received, total));
  }

  // With neither an announced size nor a Content-Length the check is skipped. A short file, such
  // as 700 of 1000 bytes, is kept so that the next run can go on from there.
  std::optional<uint64_t> expected = facts.remote_size ? facts.remote_size : total;
  if (expected && received != *expected)
    return fail("Download stopped at " + std::to_string(received) + " of " + std::to_string(*expected) +
                " bytes. Try again to resume.");

  // A file that fails this test or the checksum is deleted, because resuming would build on the
  // wrong bytes.
  if (!starts_with_gguf_magic(partial)) {
    ::unlink(partial.c_str());
    return fail("The downloaded file is not a GGUF model. It was deleted.");
  }
  if (facts.remote_digest) {
    send(Json{{"type", "verifying"}});
    // The digest is taken from the file and not from the stream, since the beginning of a resumed
    // file was written by an earlier run.
    FW_TRY(std::string digest, sha256_file_hex(partial));
    if (digest != *facts.remote_digest) {
      ::unlink(partial.c_str());
      return fail("The downloaded file does not match its published checksum. It was deleted; try again.");
    }
  }
  // Within one folder the rename is a single step that replaces an older file, so the final name
  // does not show a half-written model.
  if (::rename(partial.c_str(), target.c_str()) != 0) return fail("Cannot move the model into place: " + errno_text());
  return received;
}

}  // namespace

std::optional<uint64_t> parse_linked_size(std::string_view value) {
  if (!http::is_visible_header_value(value)) return std::nullopt;
  const std::string_view v = strip_quotes(value);
  // The largest 64-bit number, 18446744073709551615, has 20 digits, and a leading plus sign is not
  // counted.
  if (v.size() - (v.starts_with('+') ? 1 : 0) > 20) return std::nullopt;
  return http::parse_header_number(v);
}

std::optional<std::string> parse_linked_etag(std::string_view value) {
  if (!http::is_visible_header_value(value)) return std::nullopt;
  std::string_view v = strip_quotes(value);
  // A tag of another length, such as 40 hex digits, is not a SHA-256 and gives none. Lower case is
  // needed because the digests are compared as plain strings.
  if (v.size() != 64) return std::nullopt;
  std::string out;
  for (char c : v) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    out += ascii_lower(c);
  }
  return out;
}

Result<std::string> sha256_file_hex(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(errno_text());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::string buffer(kDigestBlock, '\0');
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    // A read interrupted by a signal is repeated; other errors end the digest.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_text());
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
  }
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  return hex_string(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string model_file_url(const AiModel& model) {
  return current_hub().base + "/" + std::string(model.repo) + "/resolve/main/" + std::string(model.file);
}

Status model_download_task(std::string_view id, const EventSink& send) {
  FW_TRY(const AiModel* model, ai_model_catalog(id));
  FW_TRY(fs::path dir, models_dir());
  FW_TRY(auto cancel, register_download(*model));

  Result<uint64_t> outcome = fail("background task failed");
  // Exceptions are caught so that the unregistering below still runs; otherwise the model would
  // count as downloading until the program ends.
  try {
    outcome = run_download(*model, dir, *cancel, send);
  } catch (...) {
    outcome = fail("Download failed: " + fault_text("a model download:"));
  }
  // Comes before the closing event, so a listener that reacts to it by starting the download again
  // finds the id free.
  unregister_download(model->id);

  if (outcome) {
    send(Json{{"type", "done"}, {"bytes", *outcome}});
  } else if (outcome.failed_with(ErrorKind::Cancelled)) {
    send(Json{{"type", "cancelled"}});
  } else {
    log::info(kLogTarget, std::string(model->id) + ": " + outcome.message());
    send(Json{{"type", "failed"}, {"message", outcome.message()}});
  }
  return {};
}

// An empty value brings back the built-in hub. A download that has already taken its settings
// keeps them.
void set_model_hub_for_tests(std::optional<ModelHubForTests> hub) {
  std::lock_guard lock(g_hub_mutex);
  g_hub = std::move(hub);
}

}  // namespace fw::ai
