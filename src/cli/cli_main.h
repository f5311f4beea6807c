#pragma once
#include "cli/cli_command.h"

/// Parses the command line and runs the chosen command on the calling thread.
/// Returns the process's exit status.
int cli_main(int argc, char** argv);

/// Runs one parsed command. Only `serve` builds the runtime's worker threads.
int dispatch_command(const CliCommand& command);

/// `serve`: closes the descriptors it inherited, builds the runtime (101 when it cannot be
/// built) and runs the broker on it.
int run_serve_command(const ServeArgs& args);

/// `completions SHELL`: writes the script to standard output; 101 when that write fails.
int run_completions(const CompletionsArgs& args);
