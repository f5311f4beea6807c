#pragma once
#include <string_view>

/// The bytes of the file `name` from assets/, compiled into the executable;
/// empty when there is no such asset.
std::string_view embedded_asset(std::string_view name);
