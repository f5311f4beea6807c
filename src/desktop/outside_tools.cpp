#include "desktop/outside_tools.h"

#include <unistd.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "common/utf8.h"

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string json_quoted(std::string_view text) {
  // Values reach the tools' JSON arguments from outside (a viewer's session id, a channel
  // name): quoted and escaped, they can never add members of their own.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false,
                                                nlohmann::json::error_handler_t::replace);
}

ToolRun run_tool(const std::vector<std::string>& argv) {
  ToolRun run;
  Result<ProgramRun> done = run_program(argv, ProgramIo::Collect);
  if (!done) {
    run.text = done.error();
    return run;
  }
  run.started = true;
  run.ok = done->success();
  run.out = done->out;
  run.err = done->err;
  run.text = done->text();
  return run;
}

bool run_tool_quiet(const std::vector<std::string>& argv) {
  Result<ProgramRun> done = run_program(argv, ProgramIo::Discard);
  return done && done->success();
}

std::vector<std::string> desktop_bridge_argv(std::string_view verb, std::string_view json_arg) {
  std::vector<std::string> argv{"kevo-desktop"};
  if (auto target = env_text(KD_TARGET_ENV)) {
    argv.emplace_back("--target");
    argv.push_back(*target);
  }
  argv.emplace_back(verb);
  argv.emplace_back(json_arg);
  return argv;
}

ToolRun run_desktop_bridge(std::string_view verb, std::string_view json_arg) {
  return run_tool(desktop_bridge_argv(verb, json_arg));
}

ToolRun run_desktop_bridge_checked(std::string_view verb, std::string_view json_arg) {
  ToolRun run = run_desktop_bridge(verb, json_arg);
  if (run.text.find("\"error\"") != std::string::npos) run.ok = false;
  return run;
}

std::string zov_session_arg() {
  return "{\"sessionId\":" + json_quoted(ZOV_SESSION_ID) + "}";
}

std::string zov_tab_arg(std::string_view tab_id) {
  return "{\"sessionId\":" + json_quoted(ZOV_SESSION_ID) + ",\"tabId\":" + json_quoted(tab_id) + "}";
}

std::string zov_url_arg(std::string_view url) {
  return "{\"sessionId\":" + json_quoted(ZOV_SESSION_ID) + ",\"url\":" + json_quoted(url) + "}";
}

std::string zov_window_arg(std::string_view url) {
  return "{\"sessionId\":" + json_quoted(ZOV_SESSION_ID) + ",\"profile\":" +
         json_quoted(ZOV_SESSION_ID) + ",\"url\":" + json_quoted(url) + "}";
}

std::string alert_window_arg(std::string_view session) {
  return "{\"sessionId\":" + json_quoted(session) + "}";
}

std::vector<std::string> workspace_argv(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"kevo-cli", "tessaril"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::string running_program() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path) return "kevo-vistrel";
  return std::string(path, static_cast<std::size_t>(n));
}

std::vector<std::string> self_open_argv(std::string_view program, std::string_view channel, bool zov,
                                        std::uint16_t port) {
  return {std::string(program), "open", "-c", std::string(channel), zov ? "--zov" : "--skinny",
          "--port", std::to_string(port)};
}
