#pragma once
// Checks on JSON text from outside (request bodies, viewer messages, files in the data
// directory). Whatever reads, writes or copies a JSON value recurses once per level of
// nesting, so text nested deeper than we ever write is refused before it is parsed.

#include <string_view>

/// Deepest nesting of arrays and objects accepted; the outermost counts as one.
inline constexpr int MAX_JSON_DEPTH = 64;

/// Whether the arrays and objects of `text` nest at most `max_depth` deep. Brackets inside
/// strings do not count; the text is not otherwise checked (a parser still has to).
bool json_nesting_within(std::string_view text, int max_depth = MAX_JSON_DEPTH);

/// Whether `token` is exactly one JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view token);
