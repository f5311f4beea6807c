#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

/// The instant `seconds` after the epoch plus `nanos` (0 to 999,999,999); nothing when it
/// lies outside what a Timestamp holds (about the years 1678 to 2261).
std::optional<Timestamp> timestamp_at(std::chrono::seconds seconds, std::chrono::nanoseconds nanos);

/// RFC 3339 UTC text: date, "T", time, a fraction only when the nanoseconds are not zero
/// (3 digits for whole milliseconds, else 6 for whole microseconds, else 9), then "Z" when
/// `zulu`, else "+00:00".
std::string format_rfc3339(Timestamp t, bool zulu);

/// `t` in UTC formatted with strftime's `format` (for example "%Y-%m-%dT%H-%M-%S").
std::string format_utc(Timestamp t, const char* format);

/// Reads an RFC 3339 date and time leniently and converts it to UTC: "T", "t" or a blank
/// between date and time, an optional fraction (digits past the ninth ignored), then "Z"/"z",
/// a numeric offset ("+HH:MM" or "+HHMM") or "UTC" in any case, optionally after blanks.
/// Nothing for any other text, an impossible date or time, or one a Timestamp cannot hold.
std::optional<Timestamp> parse_rfc3339_lenient(std::string_view text);

/// The current wall-clock time.
inline Timestamp now_utc() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}
