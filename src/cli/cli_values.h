#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "cli/cli_command.h"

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

// The conversions of command-line values, one per field type; a failure's message says why
// the text is no value of that type. Numbers and shells fail on a bad text, texts never.
Status read_value(std::string& out, const std::string& text);
Status read_value(std::filesystem::path& out, const std::string& text);
/// 0..=65535, read as a signed 64-bit number first ("70000 is not in 0..=65535").
Status read_value(std::uint16_t& out, const std::string& text);
/// 0..=4294967295, read as a signed 64-bit number first.
Status read_value(std::uint32_t& out, const std::string& text);
/// Any unsigned 64-bit number ("-1" is an invalid digit); counts read the same way.
Status read_value(std::uint64_t& out, const std::string& text);
Status read_value(double& out, const std::string& text);
/// A flag that was given.
Status read_value(bool& out, const std::string& text);
/// One of the shell names: bash, elvish, fish, powershell, zsh.
Status read_value(Shell& out, const std::string& text);
/// The name `completions` takes for `shell`.
std::string_view shell_name(Shell shell);
/// The names `completions` takes, in listing order.
const std::vector<std::string>& shell_names();
