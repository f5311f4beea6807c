#pragma once
#include "cli/cli_command.h"

// Handlers of the subcommands. Each returns the process's exit status.

/// Runs the broker until the process ends, on a runtime of its own.
int run_serve(const ServeArgs& args);
int cmd_inject(const InjectArgs& args);
int cmd_paste(const PasteArgs& args);
int cmd_open(const OpenArgs& args);
int cmd_resize(const ResizeArgs& args);
int cmd_health(const HealthArgs& args);
/// Always decides the status itself: 0, 3, 4 or 1.
int cmd_viewers(const ViewersArgs& args);
int cmd_channels(const ChannelsArgs& args);
int cmd_install(const InstallArgs& args);
