#include "open/inject_jobs.h"

void start_surfacing_jobs(const std::string&, const std::vector<Viewer>&, bool, std::uint8_t,
                          const std::string&, std::uint16_t) {
  // The jobs come with the desktop integration; until then the actions are only answered.
}
