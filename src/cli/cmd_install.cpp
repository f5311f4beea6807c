#include "cli/commands.h"
#include "cli/completions.h"
#include "cli/installer.h"

int cmd_install(const InstallArgs&) { return run_install(completion_script("bash")); }
