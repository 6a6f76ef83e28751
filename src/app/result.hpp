#pragma once
// One result type for the whole back end: a value, or one English sentence
// that the caller can show unchanged. Nothing throws across module boundaries.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace fw {

// What kind of failure an error is, for the callers that act on it (stop
// quietly on a cancel, take the next free name, …). The sentence is for the
// user; code never compares it to find out what happened.
enum class ErrorKind : unsigned char {
  Other,
  Cancelled,      // the user or the caller asked the work to stop
  AlreadyExists,  // the target name is taken
  NotOpen,        // the id names nothing open (closed, or never opened)
  ChangedOnDisk,  // the file changed under the open view of it
  NotAllowed,     // a rule refuses it (outside the shared folders, …)
  Unexpected,     // the work itself threw (a library's exception, memory running out)
  PastLimit,      // the input is past a limit of its reader; the sentence says so whole
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Other;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }
inline Error fail(ErrorKind kind, std::string message) { return Error{std::move(message), kind}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
                                              !std::is_same_v<std::decay_t<U>, Error>>>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(v_); }
  Error&& take_error() { return std::get<1>(std::move(v_)); }
  const std::string& message() const { return error().message; }
  // True when this failed with the given kind.
  bool failed_with(ErrorKind kind) const { return !ok() && error().kind == kind; }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }
  Error&& take_error() { return std::move(error_); }
  const std::string& message() const { return error_.message; }
  bool failed_with(ErrorKind kind) const { return failed_ && error_.kind == kind; }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace fw

// Propagates a failed Result from the enclosing function:
//   FW_TRY(auto file, open_file(path));
#define FW_CONCAT_INNER(a, b) a##b
#define FW_CONCAT(a, b) FW_CONCAT_INNER(a, b)
#define FW_TRY(decl, expr) FW_TRY_IMPL(FW_CONCAT(fw_try_, __LINE__), decl, expr)
#define FW_TRY_IMPL(tmp, decl, expr)      \
  auto tmp = (expr);                      \
  if (!tmp.ok()) return tmp.take_error(); \
  decl = std::move(tmp).value()
// Each use names its own variable, so one inside another's expression (a
// lambda's body) hides nothing.
#define FW_TRY_STATUS(expr) FW_TRY_STATUS_IMPL(FW_CONCAT(fw_try_status_, __COUNTER__), expr)
#define FW_TRY_STATUS_IMPL(tmp, expr)       \
  do {                                      \
    auto tmp = (expr);                      \
    if (!tmp.ok()) return tmp.take_error(); \
  } while (0)
