#pragma once
#include <string_view>

/// Whether `name` (a channel name, a shot file name or a child window's file name that came
/// from outside) is exactly one path component, safe to join below the data directory: not
/// empty, not "." or "..", and holding no "/" and no NUL byte.
inline bool is_safe_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}
