#pragma once
#include <string>
#include <vector>

#include "cli/command_table.h"
#include "cli/styled_text.h"

/// "--port <PORT>", "--native", "<FILE>", "[COMMAND]...": how errors and usage lines name an option.
StyledText option_display(const OptionSpec& option);
/// `option_display` as plain text.
std::string option_label(const OptionSpec& option);

/// The usage line of a command's help: "kevo-vistrel inject [OPTIONS] --channel <CHANNEL> <FILE>".
/// `usage_name` is the program's file name followed by the subcommand's name.
StyledText help_usage(const CommandSpec& command, const std::string& usage_name);

/// The usage line of an error: the required arguments plus those in `used` (identifiers, in the
/// order given), without "[OPTIONS]". An empty `used` gives the help usage.
StyledText error_usage(const CommandSpec& command, const std::string& usage_name,
                       const std::vector<std::string>& used);

/// The whole help text of a command, ending with one line feed. `use_long` selects the long
/// form (`--help`, the help subcommand) where the command has one.
StyledText render_help(const CommandSpec& command, const std::string& usage_name, bool use_long);
