#pragma once
// Reading a file named by someone else (a path that came in a request) without being
// led anywhere it should not: only a regular file, opened without blocking and without
// following a symbolic link, read up to a bound.

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/status.h"

/// The whole content of the regular file at `path`. Refused (invalid_argument) when a
/// symbolic link is met anywhere in the path, when the object is not a regular file (a
/// FIFO or a device is never waited on or read), and (too_large) when it holds more than
/// `limit` bytes; other failures carry the operating system's reason. The descriptor is
/// closed on every path.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit);
