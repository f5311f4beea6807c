#pragma once
#include <chrono>
#include <string>
#include <string_view>

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

/// RFC 3339 UTC text: date, "T", time, a fraction only when the nanoseconds are not zero
/// (3 digits for whole milliseconds, else 6 for whole microseconds, else 9), then "Z" when
/// `zulu`, else "+00:00".
std::string format_rfc3339(Timestamp t, bool zulu);

/// `t` in UTC formatted with strftime's `format` (for example "%Y-%m-%dT%H-%M-%S").
std::string format_utc(Timestamp t, const char* format);

/// The current wall-clock time.
inline Timestamp now_utc() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}
