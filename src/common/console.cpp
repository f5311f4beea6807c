#include "common/console.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace {

// One fwrite under the stream's own lock, so concurrent lines never interleave.
// A closed stream loses the line: console output is best effort.
void write_line(std::FILE* stream, std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text).push_back('\n');
  flockfile(stream);
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
  funlockfile(stream);
}

}  // namespace

void cli_ok(std::string_view text) { write_line(stdout, "OK: ", text); }
void cli_warn(std::string_view text) { write_line(stderr, "WARN: ", text); }
void cli_error(std::string_view text) { write_line(stderr, "ERROR: ", text); }
void cli_hint(std::string_view text) { write_line(stderr, "Hint: ", text); }
void write_stdout_line(std::string_view line) { write_line(stdout, "", line); }
void write_stderr_line(std::string_view line) { write_line(stderr, "", line); }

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
