#pragma once

/// The whole process: standard descriptors, signals, the runtime and one command.
/// Returns the exit status.
int run_process(int argc, char** argv);
