#pragma once
#include <string>
#include <string_view>

/// The current local time as "%m-%d %H:%M:%S" (zone from TZ, else /etc/localtime, else UTC).
std::string console_timestamp();

/// Writes one broker console line: the time stamp, a blank and `text`, as one write.
void console_event(std::string_view text);
