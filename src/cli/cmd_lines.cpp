#include "cli/cmd_lines.h"

#include <cstdio>

#include "common/console.h"

void print_lines(const ConsoleLines& lines) {
  for (const auto& line : lines) {
    switch (line.kind) {
      case LineKind::Ok: cli_ok(line.text); break;
      case LineKind::Warn: cli_warn(line.text); break;
      case LineKind::Error: cli_error(line.text); break;
      case LineKind::Hint: cli_hint(line.text); break;
      case LineKind::Out: write_stdout_line(line.text); break;
      case LineKind::Err: {
        const std::string text = line.text + "\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
        break;
      }
    }
  }
}
