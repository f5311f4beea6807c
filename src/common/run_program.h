#pragma once
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"

/// What the child's standard streams are connected to.
enum class ProgramIo {
  /// Empty standard input; standard output and standard error collected.
  Collect,
  /// All three streams inherited from this process.
  Inherit,
  /// Standard input inherited; standard output and standard error discarded.
  Discard,
};

/// The outcome of a program that started and was waited for.
struct ProgramRun {
  /// The exit status; nothing when a signal ended the child.
  std::optional<int> exit_code;
  /// Collected standard output and standard error, each decoded as UTF-8 with invalid bytes
  /// replaced (empty unless collected).
  std::string out;
  std::string err;

  bool success() const { return exit_code == 0; }
  /// Standard output followed by standard error.
  std::string text() const { return out + err; }
};

/// Runs `argv[0]`, found through PATH, with the arguments `argv[1..]` (no shell), in this
/// process's environment (less what it set for itself alone, see own_env.h) and working
/// directory, and waits for it without a time-out.
/// A program that cannot be started gives the operating system's description of why.
Result<ProgramRun> run_program(const std::vector<std::string>& argv, ProgramIo io = ProgramIo::Collect);
