#include "broker/console_events.h"

#include <ctime>

#include "common/console.h"

std::string console_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r alone keeps the zone it first saw; tzset picks up a changed TZ.
  tzset();
  if (!localtime_r(&now, &local)) gmtime_r(&now, &local);
  char text[32];
  std::size_t n = std::strftime(text, sizeof text, "%m-%d %H:%M:%S", &local);
  return std::string(text, n);
}

void console_event(std::string_view text) {
  std::string line = console_timestamp();
  line.push_back(' ');
  line.append(text);
  write_stdout_line(line);
}
