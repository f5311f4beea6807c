#include "main/commands.h"
#include "main/completions.h"
#include "main/installer.h"

int cmd_install(const InstallArgs&) { return run_install(completion_script("bash")); }
