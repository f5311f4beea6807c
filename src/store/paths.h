#pragma once
#include <cstddef>
#include <string_view>

/// The most bytes one name takes on the file system, and so the longest channel name.
inline constexpr std::size_t MAX_NAME_BYTES = 255;
/// What a channel name longer than MAX_NAME_BYTES is refused with.
inline constexpr std::string_view CHANNEL_NAME_TOO_LONG = "Invalid channel name: longer than 255 bytes";

/// Whether `name` (a channel name, a shot file name or a child window's file name that came
/// from outside) is exactly one path component, safe to join below the data directory: not
/// empty, not "." or "..", and holding no "/" and no NUL byte.
inline bool is_safe_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}
