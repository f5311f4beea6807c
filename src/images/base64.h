#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "common/status.h"

/// Standard base64 (A-Z a-z 0-9 + /) with "=" padding.
std::string base64_encode(std::string_view bytes);

/// The length of the base64 text of `size` bytes.
constexpr std::size_t base64_length(std::size_t size) { return (size + 2) / 3 * 4; }

/// Writes the base64 text of `bytes` to `out`, which has room for base64_length(bytes.size())
/// characters. A long input may go in pieces whose sizes are multiples of 3, all but the last.
void base64_encode_into(std::string_view bytes, char* out);

/// Strict standard base64: canonical padding required, no blanks, and the unused bits of the
/// last symbol must be zero. Errors read "Invalid symbol {byte}, offset {offset}.",
/// "Invalid input length: {length}", "Invalid last symbol {byte}, offset {offset}." or
/// "Invalid padding".
Result<std::string> base64_decode(std::string_view text);
