#pragma once
// A failed S3 request, and the texts the program makes of it.
//
// A failure is one of five kinds, each with a fixed phrase: the request was
// not built ("failed to construct request"), no answer came in time
// ("request has timed out"), it could not be sent ("dispatch failure"), the
// answer could not be read ("response error"), or the service answered with
// an error ("service error"; HTTP status, optional code and message).
//
// An S3Error never holds request headers, the request body or the raw answer
// body, so no rendering of it can show a signature, a secret key or a session
// token: the service's own error documents may echo the canonical request
// (with the security token) and are reduced to Code, Message and RequestId.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "s3/client/sigv4.hpp"

namespace fw::s3::client {

enum class ErrorKind { Construction, Timeout, Dispatch, Response, Service };

// The S3 client's one-phrase name of a kind of failure.
std::string_view kind_phrase(ErrorKind kind);

struct S3Error {
  ErrorKind kind = ErrorKind::Dispatch;
  std::string operation;            // "ListObjectsV2", …
  std::vector<std::string> causes;  // texts of the chain of causes, outermost first
  bool aborted = false;             // the caller's abort flag ended the request
  bool transient = false;           // a connection or transfer fault that another try may not meet

  // An HTTP answer came (service and response errors; none otherwise).
  std::optional<int> status;
  HeaderPairs headers;  // response headers, names in lower case
  std::optional<std::string> code;
  std::optional<std::string> message;
  std::optional<std::string> request_id;

  std::string_view phrase() const { return kind_phrase(kind); }
  std::optional<std::string_view> header(std::string_view lower_name) const;

  // The operation error's own text, for service errors: "{code}: {message}",
  // the code alone, or "HTTP {status} {reason}" when the answer had no code.
  std::string operation_error_text() const;
  // The diagnostic dump: kind, operation, status, code, message, request id
  // and causes, written for developers.
  std::string debug() const;

  static S3Error construction(std::string operation, std::string cause);
};

// One text for a failed request: "{code}: {message}", the code, or the
// operation error's text for a service error; the chain text otherwise.
std::string sdk_error_message(const S3Error& e);

// The whole story in one line: the kind phrase, ": " and each cause in turn,
// then " (" the diagnostic dump ")". Also called the error description.
std::string sdk_error_chain(const S3Error& e);
inline std::string sdk_error_description(const S3Error& e) { return sdk_error_chain(e); }

// The service's code (when it answered one) with the text of sdk_error_message
// (service errors) or the chain text (every other failure).
struct ErrorCodeText {
  std::optional<std::string> code;
  std::string text;
};
ErrorCodeText sdk_error_code_text(const S3Error& e);

// A value or an S3Error.
template <class T>
class S3Outcome {
 public:
  S3Outcome(T value) : value_(std::move(value)) {}
  S3Outcome(S3Error error) : error_(std::move(error)) {}
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  const S3Error& error() const { return *error_; }
  S3Error&& take_error() { return std::move(*error_); }

 private:
  std::optional<T> value_;
  std::optional<S3Error> error_;
};

struct Unit {};

}  // namespace fw::s3::client
