#pragma once
#include <string>
#include <string_view>

#include "common/status.h"

/// Standard base64 (A-Z a-z 0-9 + /) with "=" padding.
std::string base64_encode(std::string_view bytes);

/// Strict standard base64: canonical padding required, no blanks, and the unused bits of the
/// last symbol must be zero. Errors read "Invalid symbol {byte}, offset {offset}.",
/// "Invalid input length: {length}", "Invalid last symbol {byte}, offset {offset}." or
/// "Invalid padding".
Result<std::string> base64_decode(std::string_view text);
