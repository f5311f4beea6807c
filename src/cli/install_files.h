#pragma once
#include <string>
#include <string_view>

// Whole-file operations of the installer. Each gives 0 or the error number.

/// Reads the whole file at `path` into `out`.
int read_whole_file(const std::string& path, std::string& out);

/// Writes `data` to `path`, created (mode 0666 before the umask) or truncated.
int write_whole_file(const std::string& path, std::string_view data);

/// Appends `data` to an existing file; never creates it.
int append_to_existing_file(const std::string& path, std::string_view data);

/// Sets the permission bits of `path`, retrying while interrupted.
int set_mode(const std::string& path, unsigned mode);

/// The directory `path` and its missing parents; errors are the caller's to ignore.
void create_directories(const std::string& path);

/// The value of HOME, or "/home/kevo" when it is unset or not valid UTF-8.
std::string home_dir();
