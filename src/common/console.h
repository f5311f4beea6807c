#pragma once
// Console lines. Commands and the broker's start-up write each line straight to its stream;
// once the broker serves, lines go through its console writer (common/console_writer.h) so
// that no thread waits for an output that nobody reads.
#include <chrono>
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

/// Writes `line` and a line feed to standard output as one write; best effort.
void write_stdout_line(std::string_view line);
/// Writes `line` and a line feed to standard error as one write; best effort.
void write_stderr_line(std::string_view line);

/// From now on every line goes to the broker's queue, written in order by a thread named
/// "console" (common/console_writer.h); lines that do not fit while the output is blocked
/// are dropped and counted. Once per process; when no thread can be had, lines keep being
/// written directly.
void console_start_queue();
/// Lines are written directly again, after the queued ones have been written; waits at
/// most `wait` for them (an output that nobody reads would keep them forever).
void console_stop_queue(std::chrono::milliseconds wait);

/// The current local time as "%m-%d %H:%M:%S" (zone from TZ, else /etc/localtime, else UTC).
std::string console_timestamp();

/// Writes one broker console line: the time stamp, a blank and `text`, as one write.
void console_event(std::string_view text);
