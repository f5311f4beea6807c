#pragma once
// Our stand-ins for the desktop tools (tests/fakes: kevo-desktop, kevo-cli, kevo-vscode)
// put first on PATH for a broker or a CLI run, with their call log and state directory; the
// broker's own program (tests/fakes/kevo-vistrel) is named by path.
//
//   StandinTools tools;                         // all three on PATH
//   StandinTools no_desktop({"kevo-cli"});      // kevo-desktop absent
//   BrokerOptions o; o.env = tools.env({{"FAKE_KD_HANG", "*"}});
//   ... tools.calls() == {{"kevo-cli", "tessaril", "workspace", "get"}, ...}
//
// Scenario variables (FAKE_KD_*, FAKE_KC_*, FAKE_KV_*) are described in tests/fakes/standin.py.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/temp_dir.h"

class StandinTools {
 public:
  using Call = std::vector<std::string>;  ///< the tool's name, then its arguments

  explicit StandinTools(std::vector<std::string> tools = {"kevo-desktop", "kevo-cli", "kevo-vscode"}) {
    std::filesystem::create_directories(root() / "bin");
    for (const auto& tool : tools) std::filesystem::create_symlink(program(tool), root() / "bin" / tool);
  }
  StandinTools(const StandinTools&) = delete;
  StandinTools& operator=(const StandinTools&) = delete;

  /// PATH with the stand-ins first, their log and state, then `scenario`.
  EnvList env(const EnvList& scenario = {}) const {
    const char* path = std::getenv("PATH");
    EnvList env{{"PATH", (root() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
                {"FAKE_TOOLS_LOG", log_path().string()},
                {"FAKE_TOOLS_STATE", (root() / "state").string()}};
    env.insert(env.end(), scenario.begin(), scenario.end());
    return env;
  }

  /// The stand-in for `tool` by its full path, for a program named by path rather than
  /// looked up on PATH (the broker's own, "kevo-vistrel").
  static std::filesystem::path program(const std::string& tool) {
    return std::filesystem::path(VISTREL_SOURCE_DIR) / "tests" / "fakes" / tool;
  }

  std::filesystem::path log_path() const { return root() / "calls.log"; }
  const std::filesystem::path& root() const { return root_.path(); }

  /// Every call so far, in order.
  std::vector<Call> calls() const {
    std::vector<Call> out;
    std::ifstream in(log_path());
    for (std::string line; std::getline(in, line);) {
      const auto record = nlohmann::json::parse(line, nullptr, false);
      if (record.is_discarded()) continue;
      Call call{record["tool"].get<std::string>()};
      for (const auto& arg : record["args"]) call.push_back(arg.get<std::string>());
      out.push_back(std::move(call));
    }
    return out;
  }

  /// The calls of one tool whose arguments begin with `words`.
  std::vector<Call> calls_of(const std::string& tool, const std::vector<std::string>& words = {}) const {
    std::vector<Call> out;
    for (auto& call : calls()) {
      if (call[0] != tool || call.size() < words.size() + 1) continue;
      if (std::equal(words.begin(), words.end(), call.begin() + 1)) out.push_back(std::move(call));
    }
    return out;
  }

  /// The state the stand-in keeps (null before its first run).
  nlohmann::json state(const std::string& tool) const {
    std::ifstream in(root() / "state" / (tool + ".json"));
    if (!in) return nullptr;
    return nlohmann::json::parse(in, nullptr, false);
  }

  /// Seeds a stand-in's state before its first run.
  void set_state(const std::string& tool, const nlohmann::json& state) const {
    std::filesystem::create_directories(root() / "state");
    std::ofstream(root() / "state" / (tool + ".json")) << state.dump();
  }

 private:
  TempDir root_{"vistrel-standins"};
};

/// A call as one line, for failure messages.
inline std::string call_text(const StandinTools::Call& call) {
  std::string out;
  for (const auto& word : call) out += (out.empty() ? "" : " ") + word;
  return out;
}
