#pragma once
// Programs run as child processes: their exit status and both outputs, with a temporary
// HOME unless the test gives one.
//
//   ChildRun r = run_vistrel({"--version"});
//   EXPECT_EQ(r.status, 0);
//   EXPECT_EQ(r.out, "kevo-vistrel " + std::string(VISTREL_VERSION) + "\n");

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/// Environment variables set for a child (on top of the test's own environment).
using EnvList = std::vector<std::pair<std::string, std::string>>;

struct ChildOptions {
  EnvList env;             ///< e.g. {"HOME", dir}; without HOME the child gets a fresh empty one
  std::string stdin_text;  ///< what the child reads on standard input
  std::filesystem::path stdout_path;  ///< when set, standard output goes to this file instead
  bool close_stdin = false;
  bool close_stderr = false;
  /// The child is killed (status 128 + 9) when it runs longer.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

/// Exit status (128 + signal when killed; 127 when it could not be started) and both outputs.
struct ChildRun {
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs `argv` and waits for it. A program name without "/" is looked up on the child's PATH.
ChildRun run_child(const std::vector<std::string>& argv, const ChildOptions& options = {});
/// The kevo-vistrel executable under test: the one VISTREL_BINARY names when it is set (the
/// release build is tested that way too), else the one this build made.
const std::string& vistrel_binary();
/// Runs the real kevo-vistrel with `args`.
ChildRun run_vistrel(const std::vector<std::string>& args, const ChildOptions& options = {});
/// `text` split at line feeds, without them; no last empty line for a final line feed.
std::vector<std::string> lines_of(const std::string& text);
/// Whether `program` is found on PATH.
bool have_program(const std::string& program);

/// Where a started child's standard descriptors go.
struct ChildStdio {
  std::filesystem::path in = "/dev/null";
  std::filesystem::path out, err;  ///< files, truncated first
  bool close_stdin = false;
  bool close_stderr = false;
};
/// Starts `argv` in its own process group; -1 when it cannot be started. A program name
/// without "/" is looked up on the child's PATH.
pid_t spawn_child(const std::vector<std::string>& argv, const EnvList& env, const ChildStdio& stdio);
/// Waits up to `timeout` for `pid`: its exit status, or nothing while it still runs.
std::optional<int> wait_child(pid_t pid, std::chrono::milliseconds timeout);
/// Kills the child and its process group (SIGKILL) and reaps it.
void kill_and_reap(pid_t pid);
