#pragma once
#include <string>
#include <string_view>

/// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

/// `text` with every ill-formed sequence replaced by U+FFFD, one replacement per maximal
/// invalid subpart (as Unicode recommends); well-formed text comes back unchanged.
std::string lossy_utf8(std::string_view text);
