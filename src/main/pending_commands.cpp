// Stand-ins for handlers that are not part of this build yet.
#include <cstdio>

#include "main/commands.h"

namespace {
int not_available(const char* command) {
  std::fprintf(stderr, "ERROR: %s is not available in this build\n", command);
  return 1;
}
}  // namespace

int run_serve(const ServeArgs&, Runtime&) { return not_available("serve"); }
int cmd_inject(const InjectArgs&) { return not_available("inject"); }
int cmd_paste(const PasteArgs&) { return not_available("paste"); }
int cmd_open(const OpenArgs&) { return not_available("open"); }
int cmd_resize(const ResizeArgs&) { return not_available("resize"); }
int cmd_health(const HealthArgs&) { return not_available("health"); }
int cmd_viewers(const ViewersArgs&) { return not_available("viewers"); }
int cmd_channels(const ChannelsArgs&) { return not_available("channels"); }
