/*
 * Fetches a URL into a new local file and enforces the size cap while the bytes arrive. The HTTP
 * client drives the work through callbacks: the address guard vets a hop, the head handler judges
 * the status and creates the file, and the body handler counts and writes each piece. A local Copy
 * owns the file and removes it on destruction unless keep() succeeded, so early returns need no
 * cleanup of their own.
 */
#include "convert/download.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "convert/preview.hpp"
#include "http/http_client.hpp"
#include "http/url.hpp"

namespace fw::convert {

namespace fs = std::filesystem;

namespace {

// Other 3xx codes, such as 304, are left out and end as a plain HTTP error in the status check.
bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The copy being written; removed unless it is kept.
class Copy {
 public:
  explicit Copy(fs::path path) : path_(std::move(path)) {}
  // Unlinks only what create() made: if creation failed, whatever stands at the path is left
  // alone.
  ~Copy() {
    fd_.close_now();
    if (created_ && !kept_) ::unlink(path_.c_str());
  }
  Status create() {
    auto fd = create_private_file(path_);
    if (!fd) return fail("Could not write a temp file: " + fd.message());
    fd_ = std::move(*fd);
    created_ = true;
    return {};
  }
  bool created() const { return created_; }
  Status write(std::string_view bytes) {
    if (int err = write_all(fd_.get(), bytes); err != 0) return fail("Could not write a temp file: " + errno_text(err));
    return {};
  }
  Status keep() {
    // A delayed write error can surface at close, so kept_ is set only afterwards and a failed
    // close still removes the file.
    if (int err = fd_.close_now(); err != 0) return fail("Could not write a temp file: " + errno_text(err));
    kept_ = true;
    return {};
  }

 private:
  fs::path path_;
  Fd fd_;
  bool created_ = false, kept_ = false;
};

}  // namespace

// One mutable object for the whole process, built on the first call; a change made through the
// reference shows in later calls.
DownloadOptions& command_download_options() {
  static DownloadOptions options;
  return options;
}

std::string too_large_sentence(uint64_t max_bytes) {
  // Whole units, rounded down: 52428800 gives 50.
  return "This file is over " + std::to_string(max_bytes / 1048576) +
         " MB, the most this preview converts. Download it instead.";
}

Status download_source(std::string_view url_text, const fs::path& target, uint64_t max_bytes,
                       const DownloadOptions& options) {
  FW_TRY(http::Url url, http::validate_http_url(url_text));
  http::ClientSettings settings;
  settings.connect_timeout = options.connect_timeout;
  settings.stall_timeout = options.stall_timeout;
  settings.max_redirects = options.max_redirects;
  auto client = http::Client::create(std::move(settings));
  if (!client) return fail("HTTP client: " + client.message());

  http::Request get;
  get.url = url;
  // Every hop, the first and each redirect target, is held to the public
  // URL check and connected to exactly the addresses it approved.
  get.address_guard = [&](const http::Url& hop) -> Result<std::vector<std::string>> {
    if (hop.scheme() != "http" && hop.scheme() != "https")
      return fail("Unsupported URL scheme: " + std::string(hop.scheme()));
    return http::public_hop_addresses(hop, options.resolve, options.refused, "converted");
  };

  Copy copy(target);
  uint64_t received = 0;
  http::Handlers handlers;
  handlers.on_head = [&](const http::ResponseHead& head) -> Status {
    // The client hands on a redirect it could not follow only when its
    // target is no URL at all.
    if (is_redirect(head.status)) {
      if (auto location = head.header("location"); location && !location->empty())
        return fail("Download failed: the server redirected to an invalid URL");
    }
    if (head.status < 200 || head.status > 299) {
      std::string reason(http::reason_phrase(head.status));
      return fail("Download failed: HTTP " + std::to_string(head.status) + (reason.empty() ? "" : " " + reason));
    }
    // A declared length over the cap is refused before the file exists. The body is counted as
    // well, since the length may be absent.
    if (auto length = head.content_length(); length && *length > max_bytes) return fail(too_large_sentence(max_bytes));
    return copy.create();
  };
  handlers.on_body = [&](std::string_view piece) -> Status {
    received += piece.size();
    // Checked before the write, so the file never grows past max_bytes.
    if (received > max_bytes) return fail(too_large_sentence(max_bytes));
    return copy.write(piece);
  };
  http::SendResult got = client->send(get, handlers);
  if (got.failure) {
    // Passed on without a prefix, as the size refusal is already a finished sentence.
    if (got.failure->kind == http::Failure::Kind::Stopped) return fail(got.failure->message);
    if (got.failure->kind == http::Failure::Kind::Http && got.failure->http.redirect_limit)
      return fail("Download failed: too many redirects");
    return fail("Download failed: " + got.failure->sentence(url.redacted()));
  }
  if (!copy.created()) FW_TRY_STATUS(copy.create());  // an empty body
  return copy.keep();
}

}  // namespace fw::convert
