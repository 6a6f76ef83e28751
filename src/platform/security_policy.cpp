/*
 * Builds the policy strings from the page's origin and picks one by the document's path. The
 * common policy opens what the interface needs, such as remote images and connections; the print
 * page's starts from nothing and adds only local sources.
 */
#include "platform/security_policy.hpp"

namespace fw::shell {

std::string content_security_policy(std::string_view origin) {
  const std::string self = "'self' " + std::string(origin);
  std::string ws;
  if (origin.starts_with("http://")) ws = " ws://" + std::string(origin.substr(7));
  return "default-src " + self + "; script-src " + self + " 'wasm-unsafe-eval'" + "; style-src " + self +
         " 'unsafe-inline'" + "; img-src " + self + " data: blob: https: http:" + "; font-src " + self +
         " data:" + "; media-src " + self + " data: blob:" + "; connect-src " + self + ws +
         " data: blob: https: http:" + "; worker-src " + self + " blob:" + "; frame-src " + self +
         " https://www.openstreetmap.org" + "; child-src " + self +
         " blob:" + "; object-src 'none'; base-uri 'self'; form-action 'none'; frame-ancestors 'self'";
}

std::string print_page_policy(std::string_view origin) {
  const std::string self = "'self' " + std::string(origin);
  std::string ws;
  if (origin.starts_with("http://")) ws = " ws://" + std::string(origin.substr(7));
  return "default-src 'none'; script-src " + self + "; style-src " + self + " 'unsafe-inline'; img-src " + self +
         " data: blob:; font-src " + self + " data:; media-src " + self + " data: blob:; connect-src " + self + ws +
         "; frame-src 'none'; child-src 'none'; worker-src 'none'; manifest-src 'none'; object-src 'none'; "
         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

std::string document_policy(std::string_view origin, std::string_view path) {
  // Compared exactly, so `path` must come without a query string.
  if (path == "/print.html" || path == "/print") return print_page_policy(origin);
  return content_security_policy(origin);
}

// A prefix test, so that "text/html; charset=utf-8" counts too.
bool is_html(std::string_view mime) { return mime.starts_with("text/html"); }

}  // namespace fw::shell
