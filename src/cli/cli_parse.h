#pragma once
#include <string>
#include <variant>
#include <vector>

#include "common/status.h"
#include "cli/cli_command.h"
#include "cli/styled_text.h"

/// A parse that ends the process instead of giving a command. Help and version succeed and
/// go to standard output; a usage error (the help shown for a run without arguments
/// included) fails with the usage code, exit status 2, and goes to standard error.
struct CliExit {
  Status status;    ///< its message is the plain text
  StyledText text;

  static CliExit shown(StyledText text) { return CliExit{Status::OK(), std::move(text)}; }
  static CliExit usage_error(StyledText text) {
    Status status = Status::Usage(text.plain);
    return CliExit{std::move(status), std::move(text)};
  }
  int exit_status() const { return status.exit_status(); }
  bool to_stderr() const { return !status.ok(); }
};

using ParseOutcome = std::variant<CliCommand, CliExit>;

/// Parses a command line whose first element is the program's path.
ParseOutcome parse_cli_args(const std::vector<std::string>& args);

/// Parses the process's arguments; help, version and usage errors are printed and give their
/// status in `exit_status` with no command.
std::variant<CliCommand, int> parse_cli(int argc, char** argv);

/// Prints a CliExit's text on its stream (styled when that stream is a terminal).
void print_cli_exit(const CliExit& exit);
