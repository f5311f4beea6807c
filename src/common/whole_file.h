#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"

/// The whole content of the file at `path`; nothing when it cannot be opened or read
/// (a directory included).
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

/// Writes `data` to `path` in place, creating or truncating the file (no temporary file).
/// The error message is the operating system's description.
Status write_whole_file(const std::filesystem::path& path, std::string_view data);
