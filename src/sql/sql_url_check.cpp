#include "sql/sql_url_check.hpp"

#include <algorithm>

#include "http/http_client.hpp"

namespace fw::sql {

namespace {

// Reads `text` (absolute, or relative to `base` when one is given) by the
// program's one URL reading and checks its scheme with the check's sentence;
// credentials and host are the public-address rule's.
Status vet_scheme(const http::Url& url) {
  if (url.scheme() != "http" && url.scheme() != "https") return fail("Only http:// and https:// URLs can be opened.");
  return {};
}

Result<http::Url> parse_and_vet(std::string_view text, const http::Url* base) {
  auto url = http::Url::parse(text, base);
  if (!url) return fail("That is not a valid URL.");
  FW_TRY_STATUS(vet_scheme(*url));
  return url;
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string status_text(int status) { return std::to_string(status) + " " + std::string(sql_reason_phrase(status)); }

}  // namespace

std::string sql_failure_text(const http::Failure& failure, std::string_view url) {
  if (failure.kind != http::Failure::Kind::Http) return failure.sentence(url);
  std::string text = failure.http.description();
  if (!failure.http.causes.empty()) text += ": " + failure.http.causes.front();
  return text;
}

std::string_view sql_reason_phrase(int status) {
  std::string_view phrase = http::reason_phrase(status);
  return phrase.empty() ? std::string_view("<unknown status code>") : phrase;
}

std::optional<uint64_t> content_range_total(std::string_view value) {
  size_t slash = value.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return http::parse_header_number(value.substr(slash + 1));
}

Result<UrlCheckResult> sql_check_url(std::string_view url, const UrlCheckOptions& options) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!url.empty() && space(url.front())) url.remove_prefix(1);
  while (!url.empty() && space(url.back())) url.remove_suffix(1);
  FW_TRY(http::Url first, parse_and_vet(url, nullptr));
  const std::string shown(first.host());

  http::Request get;
  get.url = first;
  get.headers = {{"Range", "bytes=0-0"}};
  // Every hop, the first and each redirect target, is vetted and connected
  // to exactly the addresses just checked, by the client's guard.
  get.address_guard = [&](const http::Url& hop) -> Result<std::vector<std::string>> {
    FW_TRY_STATUS(vet_scheme(hop));
    return http::public_hop_addresses(hop, options.resolve, options.refused, "opened");
  };
  http::ClientSettings settings;
  settings.timeout = options.timeout;
  settings.max_redirects = options.max_redirects;
  auto client = http::Client::create(std::move(settings));
  if (!client) return fail(client.message());
  // Only the head is wanted: the exchange is ended once it arrives.
  static constexpr std::string_view kHeadOnly = "head only";
  http::Handlers handlers;
  handlers.on_head = [](const http::ResponseHead&) -> Status { return fail(std::string(kHeadOnly)); };
  http::SendResult got = client->send(get, handlers);
  const bool head_only =
      got.failure && got.failure->kind == http::Failure::Kind::Stopped && got.failure->message == kHeadOnly && got.head;
  if (got.failure && !head_only) {
    if (got.failure->kind == http::Failure::Kind::Stopped) return fail(got.failure->message);  // a refused hop
    if (got.failure->kind == http::Failure::Kind::Http && got.failure->http.redirect_limit)
      return fail("Could not reach " + shown + ": too many redirects (more than " +
                  std::to_string(options.max_redirects) + ")");
    return fail("Could not reach " + shown + ": " + sql_failure_text(*got.failure, first.href()));
  }
  if (!got.head) return fail("Could not reach " + shown + ": no response");
  const http::ResponseHead& r = *got.head;

  // The client hands on a redirect it could not follow only when its
  // target is no URL at all.
  if (is_redirect(r.status)) {
    if (auto location = r.header("location"); location && !location->empty()) {
      if (auto target = parse_and_vet(*location, &r.url); !target) return fail(target.message());
    }
  }

  if (r.status >= 200 && r.status <= 299) {
    UrlCheckResult out;
    if (auto range = r.header("content-range"); range && http::is_visible_header_value(*range))
      out.size = content_range_total(*range);
    if (!out.size && r.status == 200) {
      if (auto length = r.header("content-length"); length && http::is_visible_header_value(*length))
        out.size = http::parse_header_number(*length);
    }
    if (auto type = r.header("content-type"); type && http::is_visible_header_value(*type))
      out.content_type = std::string(*type);
    return out;
  }
  if (r.status == 401 || r.status == 403)
    return fail(shown + " refused access (" + status_text(r.status) + "). A presigned URL may have expired.");
  if (r.status == 404) return fail("Nothing at that address (" + status_text(r.status) + ").");
  return fail(shown + " answered " + status_text(r.status) + ".");
}

}  // namespace fw::sql
