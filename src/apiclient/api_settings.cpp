/*
 * Checks what the user typed for a request and converts it into values the HTTP client can take.
 * Body parts and PEM files share one route, expand_home_path and then read_whole_file, and their
 * messages quote the path as typed. apply_connection_settings takes that route for certificates
 * and keys and fills the caller's settings step by step, so a failure in a later step leaves the
 * earlier ones filled in.
 */
#include "apiclient/api_settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "app/paths.hpp"
#include "app/regular_file.hpp"
#include "base/ascii.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "http/url.hpp"

namespace fw::apiclient {

namespace {

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  // The type is checked before the open, because opening a FIFO for reading would block until a
  // writer appears. There is no size limit here; join_body_parts checks the size before it calls.
  FW_TRY_STATUS(require_regular_file(path));
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(errno_text());
  ReadAll read = read_all(fd.get(), kNoReadLimit);
  if (read.error != 0) return fail(errno_text(read.error));
  return std::move(read.bytes);
}

}  // namespace

Result<std::string> parse_http_method(std::string_view method) {
  const std::string m = ascii_upper(trim_unicode_white_space(method));
  bool ok = !m.empty();
  // " get " becomes "GET" and "M-SEARCH" passes, while "GE T" fails on the inner space. The
  // failure quotes the text as given, not the trimmed one.
  for (char c : m) ok = ok && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  if (!ok) return fail("Invalid method: " + std::string(method));
  return m;
}

Result<std::string> decode_base64_body(std::string_view body) {
  Base64Fault fault;
  auto bytes = base64_decode(trim_unicode_white_space(body), fault);
  if (bytes) return std::move(*bytes);
  auto symbol = [&](const char* what) {
    return std::string(what) + " " + std::to_string(fault.symbol) + ", offset " + std::to_string(fault.offset) + ".";
  };
  std::string reason;
  switch (fault.kind) {
    case Base64Fault::Kind::Symbol:
      reason = symbol("Invalid symbol");
      break;
    case Base64Fault::Kind::Padding:
      reason = "Invalid padding.";
      break;
    case Base64Fault::Kind::Length:
      reason = "Invalid input length.";
      break;
    case Base64Fault::Kind::LastSymbol:
      reason = symbol("Invalid last symbol");
      break;
  }
  return fail("The body is not valid Base64: " + reason);
}

std::filesystem::path expand_home_path(std::string_view path) {
  if (path.size() >= 2 && path.starts_with("~/")) {
    // With the home folder /home/u, "~/a.pem" gives /home/u/a.pem. Both characters are dropped
    // because joining an absolute "/a.pem" would discard the home folder. A lone "~", "~name/x"
    // and an unknown home folder leave the path as written.
    if (auto home = paths::home_dir()) return *home / std::string(path.substr(2));
  }
  return std::filesystem::path(std::string(path));
}

Result<std::string> join_body_parts(const std::vector<BodyPart>& parts, uint64_t max_file, uint64_t max_total) {
  std::string body;
  for (const auto& part : parts) {
    if (const auto* text = std::get_if<TextPart>(&part)) {
      body += text->text;
    } else {
      const std::string& written = std::get<FilePart>(part).path;
      auto path = expand_home_path(written);
      std::error_code ec;
      auto status = std::filesystem::status(path, ec);
      if (ec) return fail("Cannot read " + written + ": " + ec.message());
      if (!std::filesystem::is_regular_file(status)) return fail(written + " is not a file.");
      auto size = std::filesystem::file_size(path, ec);
      if (ec) return fail("Cannot read " + written + ": " + ec.message());
      // Tested before the read, so that an oversized file is not loaded. A file of exactly
      // max_file bytes passes; the default limit shows as 268435456 / 1048576 = 256 MB.
      if (size > max_file) return fail(written + " is larger than " + std::to_string(max_file / 1048576) + " MB.");
      auto bytes = read_whole_file(path);
      if (!bytes) return fail("Cannot read " + written + ": " + bytes.message());
      body += *bytes;
    }
    // Checked after each part, texts included, so joining stops at the first part that takes the
    // body over the limit.
    if (body.size() > max_total) return fail("The body is too large.");
  }
  return body;
}

Result<std::string> read_pem_file(std::string_view path, std::string_view label) {
  const std::string lower = ascii_lower(path);
  const std::string p(path), l(label);
  // Decided by the ending alone, in any letter case, before the file is opened.
  if (lower.ends_with(".p12") || lower.ends_with(".pfx")) {
    return fail("The " + l + " is PKCS#12 (" + p + "); give PEM files. Convert with: openssl pkcs12 -in " + p +
                " -out client.pem -nodes");
  }
  auto bytes = read_whole_file(expand_home_path(path));
  if (!bytes) return fail("Cannot read the " + l + " " + p + ": " + bytes.message());
  if (bytes->find("-----BEGIN ") == std::string::npos) {
    return fail("The " + l + " " + p +
                " is not PEM (no -----BEGIN line). DER files convert with openssl x509 -inform der.");
  }
  return bytes;
}

Status apply_connection_settings(http::ClientSettings& settings, const Connection& connection) {
  const std::string cert(trim_unicode_white_space(connection.clientCert));
  const std::string key(trim_unicode_white_space(connection.clientKey));
  const std::string ca(trim_unicode_white_space(connection.caCert));
  const std::string proxy(trim_unicode_white_space(connection.proxy));
  const std::string no_proxy(trim_unicode_white_space(connection.noProxy));

  if (!cert.empty()) {
    FW_TRY(std::string pem, read_pem_file(cert, "client certificate"));
    if (!key.empty()) {
      FW_TRY(std::string key_pem, read_pem_file(key, "client key"));
      // The certificate file may lack a final newline, and its END line would then run into the
      // key's BEGIN line.
      pem += "\n";
      pem += key_pem;
    }
    // Matches the header BEGIN ENCRYPTED PRIVATE KEY in either file, ahead of
    // make_client_identity, so that the user gets the command to run.
    if (pem.find("ENCRYPTED ") != std::string::npos)
      return fail("The client key is encrypted; decrypt it first: openssl pkey -in key.pem -out key-plain.pem");
    auto identity = http::make_client_identity(pem);
    if (!identity) return fail("The client certificate or key can't be used: " + identity.message());
    settings.identity = *identity;
  } else if (!key.empty()) {
    return fail("A client key is set without a client certificate.");
  }

  if (!ca.empty()) {
    FW_TRY(std::string pem, read_pem_file(ca, "CA certificate"));
    auto roots = http::parse_trusted_roots(pem);
    if (!roots) return fail("The CA certificate can't be read: " + roots.message());
    settings.extra_roots = *roots;
  }

  if (!proxy.empty()) {
    auto p = http::make_proxy(proxy, no_proxy);
    // The proxy text may carry user:password, so it goes through strip_url_userinfo before it
    // enters the message.
    if (!p) return fail("Invalid proxy " + http::strip_url_userinfo(proxy) + ": " + p.message());
    settings.proxy = *p;
  }
  return {};
}

}  // namespace fw::apiclient
