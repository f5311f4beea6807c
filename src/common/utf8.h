#pragma once
#include <string>
#include <string_view>

/// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

/// `text` with every ill-formed sequence replaced by U+FFFD, one replacement per maximal
/// invalid subpart (as Unicode recommends); well-formed text comes back unchanged.
std::string lossy_utf8(std::string_view text);

/// Offset of the first byte that does not start a well-formed UTF-8 sequence; npos when none.
std::size_t utf8_error_offset(std::string_view bytes);

/// `text` (valid UTF-8) without leading and trailing Unicode white space (the White_Space property).
std::string_view trim_unicode_space(std::string_view text);
