#pragma once
#include <cstddef>
#include <string_view>

/// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view bytes);

/// Offset of the first byte that does not start a well-formed UTF-8 sequence; npos when none.
std::size_t utf8_error_offset(std::string_view bytes);

/// `text` (valid UTF-8) without leading and trailing Unicode white space (the White_Space property).
std::string_view trim_unicode_space(std::string_view text);
