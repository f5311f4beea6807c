#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

/// Reads an unsigned decimal that must lie in 0..=max, the way the command line reads u16 and
/// u32 values: a signed 64-bit number first, then the range ("70000 is not in 0..=65535").
Result<std::uint64_t> parse_ranged(std::string_view text, std::uint64_t max);
/// Reads an unsigned 64-bit decimal ("-1" is an invalid digit).
Result<std::uint64_t> parse_u64(std::string_view text);
/// Reads a 64-bit floating-point number in the usual decimal notation, inf and NaN included.
Result<double> parse_decimal(std::string_view text);
/// Whether `text` is valid UTF-8.
bool is_utf8(std::string_view text);

/// Similarity of two words (Jaro), 0 to 1.
double jaro(std::string_view a, std::string_view b);
/// The candidates more than 0.7 similar to `word`, least similar first.
std::vector<std::string> similar_names(std::string_view word, const std::vector<std::string>& candidates);
