#pragma once
// Whole-file reads and writes, in place, without temporary files; the broker's shots and
// preferences are written all or nothing through atomic_write.h instead. Failures carry
// the operating system's description, "No such file or directory (os error 2)".
#include <filesystem>
#include <string>
#include <string_view>

#include "common/status.h"

/// The whole content of the file at `path` (a directory cannot be read).
Result<std::string> read_whole_file(const std::filesystem::path& path);

/// Standard input read to its end.
Result<std::string> read_standard_input();

/// Writes `data` to `path` in place, creating (mode 0666 before the umask) or truncating the file.
Status write_whole_file(const std::filesystem::path& path, std::string_view data);

/// Appends `data` to the file at `path`, which must exist: it is never created.
Status append_to_file(const std::filesystem::path& path, std::string_view data);
