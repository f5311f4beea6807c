#pragma once
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/status.h"

/// Parses `text` as exactly one JSON value (white space around it allowed).
/// Failure messages read "{description} at line {L} column {C}", for example
/// "expected value at line 1 column 1"; columns count bytes from 1, column 0 is the
/// position before a line's first byte. Nesting deeper than 127 levels is refused
/// ("recursion limit exceeded"), as are numbers too large for a double ("number out of range").
Result<nlohmann::json> parse_json_text(std::string_view text);
