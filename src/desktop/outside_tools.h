#pragma once
// The outside programs the canvas code drives, and the one place that runs them: the
// desktop bridge `kevo-desktop`, the workspace tool `kevo-cli tessaril`, the editor bridge
// `kevo-vscode` (with code-server's script as its fallback) and this executable itself.
// Every run goes through run_program: found through PATH, no shell, each argument
// separate, waited for without a time-out. A program that cannot be started is an
// ordinary result carrying the system's description, never an error of the caller.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/env_names.h"
#include "common/run_program.h"
#include "common/status.h"

/// The session id of the shared zov window.
inline constexpr std::string_view ZOV_SESSION_ID = "vistrel";
/// code-server's remote command-line script, the editor bridge's fallback.
inline constexpr const char* CODE_SERVER_CLI =
    "/usr/lib/code-server/lib/vscode/bin/remote-cli/code-linux.sh";

/// The environment variable `name` when it is set and valid UTF-8 (the empty value too).
std::optional<std::string> env_text(const char* name);

/// `text` as a JSON string literal with its quotes, escaped as JSON requires.
std::string json_quoted(std::string_view text);

/// One run of a tool whose outcome is read: started or not, exit status 0, and "the text"
/// (standard output then standard error), or the start failure's text when not started.
struct ToolRun {
  bool started = false;
  bool ok = false;
  std::string text;
  /// Standard output and standard error alone (empty when not started).
  std::string out;
  std::string err;
};

/// A captured run of `argv` as a ToolRun: ok means started and exit status 0.
ToolRun run_tool(const std::vector<std::string>& argv);

/// A quiet run of `argv` (standard input inherited, outputs discarded): whether it started
/// and exited with status 0.
bool run_tool_quiet(const std::vector<std::string>& argv);

// ---- kevo-desktop ----

/// The bridge's command line: "kevo-desktop", then "--target" and VISTREL_KD_TARGET when
/// that is set (read now), then `verb` and its JSON argument.
std::vector<std::string> desktop_bridge_argv(std::string_view verb, std::string_view json_arg);

/// `run_desktop_bridge`: a captured bridge run; ok is exit status 0.
ToolRun run_desktop_bridge(std::string_view verb, std::string_view json_arg);
/// The same, and ok also needs the text to hold no `"error"`.
ToolRun run_desktop_bridge_checked(std::string_view verb, std::string_view json_arg);

/// JSON arguments of the bridge verbs for the shared window.
std::string zov_session_arg();                              // {"sessionId":"vistrel"}
std::string zov_tab_arg(std::string_view tab_id);           // ... ,"tabId":ID}
std::string zov_url_arg(std::string_view url);              // ... ,"url":URL}
std::string zov_window_arg(std::string_view url);           // ... ,"profile":"vistrel","url":URL}
std::string alert_window_arg(std::string_view session);     // {"sessionId":SESSION}

// ---- kevo-cli tessaril ----

/// "kevo-cli", "tessaril" and then `args`.
std::vector<std::string> workspace_argv(const std::vector<std::string>& args);

// ---- this executable ----

/// The running executable's path; "kevo-vistrel" (found through PATH) when it cannot be read.
std::string running_program();

/// The `open` command line the broker runs as `program` to open a canvas of `channel`
/// on the broker of `port`: "PROGRAM open -c CHANNEL --zov|--skinny --port PORT".
std::vector<std::string> self_open_argv(std::string_view program, std::string_view channel, bool zov,
                                        std::uint16_t port);
