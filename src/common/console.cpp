#include "common/console.h"

#include <cstdio>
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
