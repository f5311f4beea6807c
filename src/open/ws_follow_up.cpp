#include "open/ws_follow_up.h"

void start_zov_follow_up(std::shared_ptr<AppState> /*store*/,
                         std::optional<std::string> /*channel*/) {
  // Intentionally empty until the zov window and tab watches exist.
}
