/*
 * Renders an S3Error as text, from the short message for users to the full dump for developers.
 * The texts build on each other: sdk_error_chain joins the kind's phrase, the service's own text,
 * the causes and the dump, while sdk_error_message and sdk_error_code_text fall back to that chain
 * for failures that are not service errors.
 */
#include "s3/client/s3_error.hpp"

#include "app/text.hpp"
#include "http/http_client.hpp"

namespace fw::s3::client {

namespace {

std::string optional_text(const std::optional<std::string>& v) { return v ? "Some(" + debug_quote(*v) + ")" : "None"; }

std::string_view kind_name(ErrorKind k) {
  switch (k) {
    case ErrorKind::Construction:
      return "ConstructionFailure";
    case ErrorKind::Timeout:
      return "TimeoutError";
    case ErrorKind::Dispatch:
      return "DispatchFailure";
    case ErrorKind::Response:
      return "ResponseError";
    case ErrorKind::Service:
      return "ServiceError";
  }
  return "Error";
}

}  // namespace

std::string_view kind_phrase(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Construction:
      return "failed to construct request";
    case ErrorKind::Timeout:
      return "request has timed out";
    case ErrorKind::Dispatch:
      return "dispatch failure";
    case ErrorKind::Response:
      return "response error";
    case ErrorKind::Service:
      return "service error";
  }
  return "service error";
}

// Names are compared exactly, so the caller passes lower case; the first match wins. The view
// points into this error's headers and must not outlive them.
std::optional<std::string_view> S3Error::header(std::string_view lower_name) const {
  for (const auto& [n, v] : headers)
    if (n == lower_name) return std::string_view(v);
  return std::nullopt;
}

// A message without a code is not used: the text is then built from the status, such as "HTTP 404
// Not Found", or "HTTP 0" plus any reason phrase when there is no status.
std::string S3Error::operation_error_text() const {
  if (code && message) return *code + ": " + *message;
  if (code) return *code;
  std::string text = "HTTP " + std::to_string(status.value_or(0));
  std::string_view reason = http::reason_phrase(status.value_or(0));
  if (!reason.empty()) text += " " + std::string(reason);
  return text;
}

std::string S3Error::debug() const {
  std::string out(kind_name(kind));
  out += " { operation: " + debug_quote(operation);
  if (status) out += ", status: " + std::to_string(*status);
  // Code, message and request id are written for service errors even when absent, as None; other
  // kinds leave them out.
  if (kind == ErrorKind::Service) {
    out += ", code: " + optional_text(code);
    out += ", message: " + optional_text(message);
    out += ", request_id: " + optional_text(request_id);
  }
  if (!causes.empty()) {
    out += ", source: [";
    for (size_t i = 0; i < causes.size(); ++i) {
      if (i) out += ", ";
      out += debug_quote(causes[i]);
    }
    out += "]";
  }
  out += " }";
  return out;
}

S3Error S3Error::construction(std::string operation, std::string cause) {
  S3Error e;
  e.kind = ErrorKind::Construction;
  e.operation = std::move(operation);
  e.causes.push_back(std::move(cause));
  return e;
}

// A construction failure with the cause "an object request needs a bucket" starts "failed to
// construct request: an object request needs a bucket (ConstructionFailure { operation: ".
std::string sdk_error_chain(const S3Error& e) {
  std::string out(e.phrase());
  if (e.kind == ErrorKind::Service) out += ": " + e.operation_error_text();
  for (const auto& c : e.causes) out += ": " + c;
  out += " (" + e.debug() + ")";
  return out;
}

std::string sdk_error_message(const S3Error& e) {
  if (e.kind == ErrorKind::Service) return e.operation_error_text();
  return sdk_error_chain(e);
}

// The code is dropped for other kinds, even if one is set.
ErrorCodeText sdk_error_code_text(const S3Error& e) {
  if (e.kind == ErrorKind::Service) return {e.code, e.operation_error_text()};
  return {std::nullopt, sdk_error_chain(e)};
}

}  // namespace fw::s3::client
