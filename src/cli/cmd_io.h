#pragma once
#include <string>

#include "common/status.h"

/// The bytes of the file at `path`; the error is the operating system's description.
Result<std::string> read_file_bytes(const std::string& path);

/// Standard input read to its end; the error is the operating system's description.
Result<std::string> read_stdin_bytes();

/// `path` made absolute with every symbolic link resolved, as UTF-8 text (invalid bytes
/// replaced); `path` unchanged when that fails.
std::string resolved_path_text(const std::string& path);
