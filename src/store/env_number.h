#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

/// An unsigned 64-bit decimal: digits only with one optional leading "+"; nothing for empty
/// text, a lone sign, a "-", blanks or anything past 2^64 - 1.
std::optional<std::uint64_t> parse_u64_text(std::string_view text);

/// The environment variable `name` read with parse_u64_text; nothing when it is unset,
/// not UTF-8 or not such a number.
std::optional<std::uint64_t> env_u64(const char* name);
