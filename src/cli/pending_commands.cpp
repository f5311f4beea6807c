// Stand-ins for handlers that are not part of this build yet.
#include <cstdio>

#include "cli/commands.h"

namespace {
int not_available(const char* command) {
  std::fprintf(stderr, "ERROR: %s is not available in this build\n", command);
  return 1;
}
}  // namespace

int cmd_open(const OpenArgs&) { return not_available("open"); }
