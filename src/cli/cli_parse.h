#pragma once
#include <string>
#include <variant>
#include <vector>

#include "cli/cli_command.h"
#include "cli/styled_text.h"

/// A parse that ends the process instead of giving a command: help, version or a usage error.
struct CliExit {
  int status = 0;          ///< 0 for help and version, 2 for usage errors
  bool to_stderr = false;  ///< errors, and the help shown for a run without arguments
  StyledText text;
};

using ParseOutcome = std::variant<CliCommand, CliExit>;

/// Parses a command line whose first element is the program's path.
ParseOutcome parse_cli_args(const std::vector<std::string>& args);

/// Parses the process's arguments; help, version and usage errors are printed and give their
/// status in `exit_status` with no command.
std::variant<CliCommand, int> parse_cli(int argc, char** argv);

/// Prints a CliExit's text on its stream (styled when that stream is a terminal).
void print_cli_exit(const CliExit& exit);
