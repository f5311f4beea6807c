#pragma once
#include <optional>
#include <string>
#include <vector>

#include "cli/styled_text.h"

/// A usage error before formatting: the message after "error: ", similar names, tips, usage.
struct UsageError {
  StyledText message;
  std::vector<std::string> similar;  ///< similar names, least similar first
  std::string similar_kind;          ///< "subcommand", "argument" or "value"
  std::vector<StyledText> tips;
  std::optional<StyledText> usage;   ///< a whole "Usage: ..." line
};

/// The full error text: "error: ...", tips, the usage line and the pointer to --help.
StyledText format_usage_error(const UsageError& error);

/// "unexpected argument '{arg}' found".
StyledText unexpected_argument(const std::string& arg);
/// "to pass '{arg}' as a value, use '{prefix}-- {arg}'".
StyledText pass_as_value_tip(const std::string& arg, const std::string& prefix);
