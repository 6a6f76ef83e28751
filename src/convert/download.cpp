#include "convert/download.hpp"

#include <unistd.h>

#include <algorithm>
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

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The copy being written; removed unless it is kept.
class Copy {
 public:
  explicit Copy(fs::path path) : path_(std::move(path)) {}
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
    if (int err = fd_.close_now(); err != 0) return fail("Could not write a temp file: " + errno_text(err));
    kept_ = true;
    return {};
  }

 private:
  fs::path path_;
  Fd fd_;
  bool created_ = false, kept_ = false;
};

// The refusals of the public URL check, for one hop.
Result<std::vector<std::string>> vet_hop(const http::Url& url, const DownloadOptions& options) {
  if (!url.username().empty() || !url.password().empty())
    return fail("Remove the user name and password from the URL.");
  const std::string host = url.hostname();
  if (host.empty()) return fail("The URL has no host.");
  auto resolve = options.resolve ? options.resolve : http::resolve_host;
  auto addresses = resolve(host, url.port_or_default());
  if (!addresses) return fail("Cannot find " + std::string(url.host()) + ": " + addresses.message());
  if (addresses->empty() || std::any_of(addresses->begin(), addresses->end(), options.refused))
    return fail(std::string(url.host()) + " is a local or private address. Only public URLs can be converted.");
  std::vector<std::string> out;
  for (const auto& a : *addresses) out.push_back(a.text());
  return out;
}

}  // namespace

DownloadOptions& command_download_options() {
  static DownloadOptions options;
  return options;
}

std::string too_large_sentence(uint64_t max_bytes) {
  return "This file is over " + std::to_string(max_bytes / 1048576) +
         " MB, the most this preview converts. Download it instead.";
}

Status download_source(std::string_view url_text, const fs::path& target, uint64_t max_bytes,
                       const DownloadOptions& options) {
  FW_TRY(http::Url url, http::validate_http_url(url_text));
  http::ClientSettings settings;
  settings.connect_timeout = options.connect_timeout;
  settings.stall_timeout = options.stall_timeout;
  // Each hop is vetted here before it is followed.
  settings.follow_redirects = false;
  auto client = http::Client::create(std::move(settings));
  if (!client) return fail("HTTP client: " + client.message());

  Copy copy(target);
  for (int hop = 0;; ++hop) {
    FW_TRY(std::vector<std::string> addresses, vet_hop(url, options));
    http::Request get;
    get.url = url;
    get.pins.push_back(http::AddressPin{url.hostname(), url.port_or_default(), std::move(addresses)});

    std::optional<http::Url> next;
    uint64_t received = 0;
    static constexpr std::string_view kRedirect = "redirect";
    http::Handlers handlers;
    handlers.on_head = [&](const http::ResponseHead& head) -> Status {
      if (is_redirect(head.status)) {
        if (auto location = head.header("location"); location && !location->empty()) {
          if (hop >= options.max_redirects) return fail("Download failed: too many redirects");
          auto target_url = http::Url::parse(*location, &url);
          if (!target_url) return fail("Download failed: the server redirected to an invalid URL");
          if (target_url->scheme() != "http" && target_url->scheme() != "https")
            return fail("Unsupported URL scheme: " + std::string(target_url->scheme()));
          next = std::move(*target_url);
          return fail(std::string(kRedirect));
        }
      }
      if (head.status < 200 || head.status > 299) {
        std::string reason(http::reason_phrase(head.status));
        return fail("Download failed: HTTP " + std::to_string(head.status) + (reason.empty() ? "" : " " + reason));
      }
      if (auto length = head.content_length(); length && *length > max_bytes)
        return fail(too_large_sentence(max_bytes));
      return copy.create();
    };
    handlers.on_body = [&](std::string_view piece) -> Status {
      received += piece.size();
      if (received > max_bytes) return fail(too_large_sentence(max_bytes));
      return copy.write(piece);
    };
    http::SendResult got = client->send(get, handlers);
    if (next) {
      url = std::move(*next);
      continue;
    }
    if (got.failure) {
      if (got.failure->kind == http::Failure::Kind::Stopped) return fail(got.failure->message);
      return fail("Download failed: " + got.failure->sentence(url.redacted()));
    }
    if (!copy.created()) FW_TRY_STATUS(copy.create());  // an empty body
    return copy.keep();
  }
}

}  // namespace fw::convert
