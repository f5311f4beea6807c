#pragma once
#include <string_view>

/// Whether a viewer's reported surface is the zov canvas: exactly "zov", case-sensitive.
inline bool is_zov_surface(std::string_view surface) { return surface == "zov"; }
