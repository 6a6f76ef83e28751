// Fetching the manifest and the artefact through the program's one HTTP
// client: its redirect rules, HTTPS on every hop, and only the configured
// certificate authority trusted when one is set.
#include <chrono>
#include <fstream>
#include <iterator>

#include "http/http_client.hpp"
#include "platform/updater/update.hpp"
#include "webui/app_config.hpp"

namespace fw::updater {

namespace {

constexpr int kMaxRedirects = 5;

// Reads the whole file into memory and lets the parser judge it. A failure here ends https_get, so
// a bad authority file never falls back to other roots.
Result<std::shared_ptr<const http::TrustedRoots>> pinned_roots(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto roots = http::parse_trusted_roots(pem);  // an unreadable file reads as empty
  if (!roots)
    return fail("The update server's certificate authority (" + file.string() +
                ") could not be read as PEM certificates, so no update can be fetched.");
  return roots;
}

}  // namespace

// Sends one GET and reports through callbacks as the answer arrives. The handlers share the local
// flags below by reference, and the code after send() turns those flags into the sentence for the
// user. on_start may be empty, but on_chunk is called untested, so it must be set.
Status https_get(const std::string& url, const FetchOptions& options, const std::function<void(uint64_t)>& on_start,
                 const std::function<bool(std::string_view)>& on_chunk) {
  if (!url.starts_with("https://"))
    return fail("Updates are fetched over HTTPS only; " + url + " is not an HTTPS address.");
  const std::string host = http::http_host_text(url);
  auto address = http::Url::parse(url);
  if (!address) return fail("The update address " + http::strip_url_userinfo(url) + " is not a valid address.");

  http::ClientSettings settings;
  settings.max_redirects = kMaxRedirects;
  settings.connect_timeout = std::chrono::seconds(30);
  settings.stall_timeout = std::chrono::seconds(60);
  // Zero or a negative value leaves the client's own overall timeout as it was.
  if (options.timeout_seconds > 0) settings.timeout = std::chrono::seconds(options.timeout_seconds);
  settings.user_agent = std::string(webui::app_config().product_name) + "/" + std::string(webui::app_config().version);
  if (options.ca_file) {
    FW_TRY(settings.extra_roots, pinned_roots(*options.ca_file));
    settings.only_extra_roots = true;
  }
  FW_TRY(http::Client client, http::Client::create(std::move(settings), "The update cannot be fetched: "));

  http::Request request;
  request.url = std::move(*address);
  for (const auto& [name, value] : options.headers) request.headers.emplace_back(name, value);

  int status = 0;
  bool started = false, too_large = false, stopped = false;
  uint64_t received = 0;
  http::Handlers handlers;
  // The test on the first address covers only that one, so each redirect target is tested here.
  handlers.on_redirect = [&](const http::Url& next) -> Status {
    if (next.scheme() == "https") return {};
    return fail("The update server " + host + " redirected to " + http::origin_text(next) +
                ", which is not an HTTPS address; updates are fetched over HTTPS only.");
  };
  handlers.on_head = [&](const http::ResponseHead& head) -> Status {
    status = head.status;
    // Returning success leaves started false, and the status is reported after send().
    if (status < 200 || status >= 300) return {};  // an error page is not passed on
    const auto length = head.content_length();
    // With a limit of 100, an announced 100 passes and 101 is refused before on_start runs. A
    // missing length is left to the count in on_body.
    if (options.max_bytes && length && *length > options.max_bytes) {
      too_large = true;
      return fail("too large");
    }
    started = true;
    if (on_start) on_start(length.value_or(0));
    return {};
  };
  handlers.on_body = [&](std::string_view chunk) -> Status {
    if (!started) return {};
    // Counted before the chunk is handed on, so on_chunk never gets bytes past the limit even when
    // the announced length was missing or too small.
    received += chunk.size();
    if (options.max_bytes && received > options.max_bytes) {
      too_large = true;
      return fail("too large");
    }
    if (!on_chunk(chunk)) {
      stopped = true;
      return fail("stopped");
    }
    return {};
  };
  http::SendResult got = client.send(request, handlers);
  // The flags are read before got.failure because the handlers' short texts are only signals;
  // these sentences name the real cause.
  if (too_large) return fail("The download from " + host + " is larger than an update can be.");
  if (stopped) return fail("The download from " + host + " was stopped.");
  if (got.failure) return fail(got.failure->sentence(url));
  if (status < 200 || status >= 300)
    return fail("The update server " + host + " answered with status " + std::to_string(status) + ".");
  if (!started && on_start) on_start(0);
  return {};
}

}  // namespace fw::updater
