#pragma once
#include "main/cli_command.h"
#include "main/runtime.h"

/// Parses the command line and runs the chosen command on the calling thread.
/// Returns the process's exit status.
int cli_main(int argc, char** argv, Runtime& rt);

/// Runs one parsed command.
int dispatch_command(const CliCommand& command, Runtime& rt);

/// `completions SHELL`: writes the script to standard output; 101 when that write fails.
int run_completions(const CompletionsArgs& args);
