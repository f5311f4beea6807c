#pragma once
#include <string>
#include <string_view>

#include "common/status.h"

/// The line that marks our completion block in ~/.bashrc.
inline constexpr std::string_view BASHRC_MARKER = "# kevo-vistrel completions";

/// Appended once to ~/.bashrc: loads the completions whenever the executable is on PATH.
inline constexpr std::string_view BASHRC_COMPLETION_BLOCK =
    "\n# kevo-vistrel completions\n"
    "command -v kevo-vistrel >/dev/null && eval \"$(kevo-vistrel completions bash 2>/dev/null)\"\n";

/// The read-hook script, shipped inside the executable.
std::string_view read_hook_script();

/// The agent's skill document, shipped inside the executable.
std::string_view skill_md_text();

/// Writes ~/.claude/hooks/vistrel-on-read.sh (mode 0755) when it differs from ours and
/// registers it in ~/.claude/settings.json as a PostToolUse "Read" hook, backing the
/// settings up first. Prints exactly one line: OK, or WARN when the registration could
/// not be confirmed, in which case the result is a failure carrying that line's text.
Status install_read_hook();

/// The `install` steps: read hook, skill document, bash completion file (`bash_completion_script`,
/// what `completions bash` prints) with its ~/.bashrc block, and the `vistrel` alias beside
/// `executable_path` (skipped when empty). Each step reports and the next goes on; always 0.
int run_install_with_executable(std::string_view bash_completion_script, const std::string& executable_path);

/// The running executable's path as the system reports it; empty when unknown.
std::string current_executable_path();

/// The value of HOME, or "/home/kevo" when it is unset or not valid UTF-8. The installer's
/// paths are this text with their relative part appended.
std::string home_dir();
