#pragma once
#include <string>
#include <string_view>

/// "OK: {text}" on standard output.
void cli_ok(std::string_view text);
/// "WARN: {text}" on standard error.
void cli_warn(std::string_view text);
/// "ERROR: {text}" on standard error.
void cli_error(std::string_view text);
/// "Hint: {text}" on standard error.
void cli_hint(std::string_view text);

/// Writes `line` to standard output in one write under the stream's lock; best effort.
void write_stdout_line(std::string_view line);
/// Writes `line` to standard error in one write under the stream's lock; best effort.
void write_stderr_line(std::string_view line);

/// The current local time as "%m-%d %H:%M:%S" (zone from TZ, else /etc/localtime, else UTC).
std::string console_timestamp();

/// Writes one broker console line: the time stamp, a blank and `text`, as one write.
void console_event(std::string_view text);
