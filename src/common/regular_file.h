#pragma once
// Reading a file named by someone else (a path that came in a request) without being
// led anywhere it should not: only a regular file, opened without blocking and without
// following a symbolic link, read up to a bound.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/status.h"

/// The whole content of the regular file at `path`. Refused (invalid_argument) when a
/// symbolic link is met anywhere in the path, when the object is not a regular file (a
/// FIFO or a device is never waited on or read), and (too_large) when it holds more than
/// `limit` bytes; other failures carry the operating system's reason. The descriptor is
/// closed on every path.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit);

/// A regular file opened for reading: its descriptor, closed with the object, and its size
/// when it was opened.
class OpenFile {
 public:
  OpenFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  OpenFile(OpenFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  OpenFile& operator=(OpenFile&&) = delete;
  ~OpenFile();

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

 private:
  int fd_;
  std::uint64_t size_;
};

/// Opens the regular file `relative` (names joined by "/") below the directory `dir` for
/// reading. Links leading to `dir` are followed (its owner chose it); below it none is, and
/// nothing outside it is reached. Refused (invalid_argument) for a symbolic link met below
/// `dir` and for anything but a regular file (a FIFO is never waited on); other failures
/// carry the operating system's reason.
Result<OpenFile> open_regular_file_below(const std::filesystem::path& dir, std::string_view relative);
