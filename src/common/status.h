#pragma once
// The one error value of the program. A failure travels as a Status (a code and a
// message) or as a Result<T> that holds either a value or a failed Status; the code
// decides the HTTP status of a broker answer and the exit status of a command, the
// message is what the caller prints or answers. Exceptions never cross a layer.
//
//   Result<Size> size = png_dimensions(bytes);
//   if (!size) return size.status();          // hands the failure on unchanged
//   Status written = write_file_atomically(path, data);
//   if (!written.ok()) cli_error(written.message());

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

/// What kind of failure a Status reports.
enum class StatusCode : std::uint8_t {
  ok,
  failed,            ///< any failure without a more precise kind
  invalid_argument,  ///< bad input from the caller: a name, a value, a path
  forbidden,         ///< not allowed for this caller
  not_found,         ///< the named thing does not exist
  too_large,         ///< input beyond a size limit
  unsupported,       ///< a media type or coding this program does not take
  unprocessable,     ///< well-formed input of the wrong shape
  no_space,          ///< the disk or a quota is full
  unavailable,       ///< a peer or tool could not be reached
  usage,             ///< a command line that does not parse
};

class Status {
 public:
  /// Success.
  Status() = default;
  Status(StatusCode code, std::string message) : code_(code), message_(std::move(message)) {}

  static Status OK() { return Status(); }
  static Status Failed(std::string message) { return {StatusCode::failed, std::move(message)}; }
  static Status InvalidArgument(std::string message) {
    return {StatusCode::invalid_argument, std::move(message)};
  }
  static Status Forbidden(std::string message) { return {StatusCode::forbidden, std::move(message)}; }
  static Status NotFound(std::string message) { return {StatusCode::not_found, std::move(message)}; }
  static Status TooLarge(std::string message) { return {StatusCode::too_large, std::move(message)}; }
  static Status Unsupported(std::string message) {
    return {StatusCode::unsupported, std::move(message)};
  }
  static Status Unprocessable(std::string message) {
    return {StatusCode::unprocessable, std::move(message)};
  }
  static Status NoSpace(std::string message) { return {StatusCode::no_space, std::move(message)}; }
  static Status Unavailable(std::string message) {
    return {StatusCode::unavailable, std::move(message)};
  }
  static Status Usage(std::string message) { return {StatusCode::usage, std::move(message)}; }
  /// An operating-system error: the code follows the error number (ENOSPC and EDQUOT are
  /// no_space, ENAMETOOLONG and EINVAL invalid_argument, ENOENT not_found, EFBIG too_large),
  /// the message is `context` (when given) and the system's text, "{context}: {text} (os error N)".
  static Status FromErrno(int err, std::string_view context = {});

  bool ok() const { return code_ == StatusCode::ok; }
  StatusCode code() const { return code_; }
  const std::string& message() const { return message_; }

  /// The HTTP status of an answer that reports this failure (200 for success).
  int http_status() const;
  /// The exit status of a command that ends with this failure (0 for success, 2 for usage).
  int exit_status() const;

 private:
  StatusCode code_ = StatusCode::ok;
  std::string message_;
};

/// The text of the exception being handled, for a console line from inside a catch block:
/// its what(), or "unknown exception" for one that is no std::exception.
std::string current_exception_text();

/// Whether `e` says the process ran short of something (memory, threads, processes,
/// descriptors) rather than that the code or the data is at fault.
bool is_resource_shortage(const std::exception& e);

/// Either a value or a failed Status.
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  /// `status` must be a failure.
  Result(Status status) : v_(std::move(status)) {}

  /// A failure without a more precise kind.
  static Result failure(std::string message) { return Result(Status::Failed(std::move(message))); }

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  /// The value, or `fallback` when this is a failure.
  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }
  /// True when this holds a value equal to `v`.
  friend bool operator==(const Result& r, const T& v) { return r.ok() && r.value() == v; }

  /// The failure; only when !ok().
  const Status& status() const { return std::get<1>(v_); }
  /// The failure's message; only when !ok().
  const std::string& error() const { return status().message(); }

 private:
  std::variant<T, Status> v_;
};
