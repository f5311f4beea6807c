#pragma once
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/// Where a console line goes and which prefix it carries.
enum class LineKind {
  Ok,     ///< "OK: " on standard output
  Warn,   ///< "WARN: " on standard error
  Error,  ///< "ERROR: " on standard error
  Hint,   ///< "Hint: " on standard error
  Out,    ///< no prefix, standard output
  Err,    ///< no prefix, standard error
};

/// One line a command prints, kept as data so that the commands' texts can be checked
/// without running them.
struct ConsoleLine {
  LineKind kind;
  std::string text;
  bool operator==(const ConsoleLine&) const = default;
};
using ConsoleLines = std::vector<ConsoleLine>;

/// Prints every line in order through the console printers.
void print_lines(const ConsoleLines& lines);

/// The outcome of a check step: the lines it printed (warnings or a refusal) and, unless it
/// refused, its value.
template <typename T>
struct Checked {
  std::optional<T> value;
  ConsoleLines lines;

  bool refused() const { return !value.has_value(); }
  static Checked refuse(ConsoleLines lines) { return Checked{std::nullopt, std::move(lines)}; }
};

/// What a command prints and the status it ends with.
struct Report {
  int status = 0;
  ConsoleLines lines;
};

/// Exit statuses of the client commands (failure is the standard EXIT_FAILURE, 1).
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_NOBODY_WATCHING = 3;
inline constexpr int EXIT_ALL_BACKGROUNDED = 4;
/// The main thread stopped on a broken precondition (standard input unreadable).
inline constexpr int EXIT_UNRECOVERABLE = 101;
