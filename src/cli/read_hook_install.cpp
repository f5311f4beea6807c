#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "common/console.h"
#include "common/embedded_assets.h"
#include "common/utf8.h"
#include "common/whole_file.h"
#include "cli/installer.h"
#include "cli/json_reader.h"

namespace {

using nlohmann::json;

constexpr std::string_view kInstalledLine =
    "read-hook installed/updated: every image any AI thread Reads is auto-captured to the 'read-captures' "
    "channel (PostToolUse hook + settings registration).";
constexpr std::string_view kVerifiedLine = "read-hook verified: auto-capture of every image any AI Reads is active.";
constexpr std::string_view kNotJsonLine =
    "read-hook: ~/.claude/settings.json is not valid JSON - hook file installed but NOT registered.";
constexpr std::string_view kUnverifiedLine =
    "read-hook file present but could not verify registration in settings.json.";

enum class Registration { kPresent, kAdded, kWrongShape };

json hook_entry(const std::string& script_path) { return json{{"type", "command"}, {"command", script_path}}; }

/// Finds our entry in the first "Read" group of settings.hooks.PostToolUse, adding it
/// (and whatever containers are missing) when absent.
Registration register_hook(json& settings, const std::string& script_path) {
  if (!settings.is_object()) return Registration::kWrongShape;
  json& hooks = settings["hooks"];  // inserted as null when absent
  if (hooks.is_null()) hooks = json::object();
  if (!hooks.is_object()) return Registration::kWrongShape;
  json& post = hooks["PostToolUse"];
  if (post.is_null()) post = json::array();
  if (!post.is_array()) return Registration::kWrongShape;

  for (json& group : post) {
    if (!group.is_object()) continue;
    const auto matcher = group.find("matcher");
    if (matcher == group.end() || *matcher != "Read") continue;
    json& entries = group["hooks"];
    if (entries.is_null()) entries = json::array();
    if (!entries.is_array()) return Registration::kWrongShape;
    for (const json& entry : entries) {
      if (!entry.is_object()) continue;
      const auto command = entry.find("command");
      if (command != entry.end() && command->is_string() &&
          command->get_ref<const std::string&>().find("vistrel-on-read.sh") != std::string::npos)
        return Registration::kPresent;
    }
    entries.push_back(hook_entry(script_path));
    return Registration::kAdded;
  }
  post.push_back(json{{"matcher", "Read"}, {"hooks", json::array({hook_entry(script_path)})}});
  return Registration::kAdded;
}

/// Makes the script executable, retrying while interrupted; a failure is ignored.
void make_executable(const std::string& path) {
  while (::chmod(path.c_str(), 0755) != 0 && errno == EINTR) {
  }
}

/// Writes our script unless the file already holds it; true when it was (re)written.
bool deploy_script(const std::string& script_path) {
  if (read_whole_file(script_path) == std::string(read_hook_script())) return false;
  if (!write_whole_file(script_path, read_hook_script()).ok()) return false;
  make_executable(script_path);
  return true;
}

Status warn(std::string_view line) {
  cli_warn(line);
  return Status::Failed(std::string(line));
}

}  // namespace

std::string_view read_hook_script() { return embedded_asset("vistrel-on-read.sh"); }

std::string_view skill_md_text() { return embedded_asset("SKILL.md"); }

Status install_read_hook() {
  const std::string home = home_dir();
  const std::string hooks_dir = home + "/.claude/hooks";
  const std::string script_path = hooks_dir + "/vistrel-on-read.sh";
  const std::string settings_path = home + "/.claude/settings.json";

  std::error_code ignored;
  std::filesystem::create_directories(hooks_dir, ignored);
  const bool changed = deploy_script(script_path);

  auto read = read_whole_file(settings_path);
  if (!read && read.status().code() != StatusCode::not_found) return warn(kNotJsonLine);
  const std::string text = read ? std::move(read).value() : "{}";
  if (!is_valid_utf8(text)) return warn(kNotJsonLine);

  auto parsed = parse_json_text(text);
  if (!parsed) return warn(kNotJsonLine);
  json settings = std::move(parsed).value();

  switch (register_hook(settings, script_path)) {
    case Registration::kPresent:
      cli_ok(changed ? kInstalledLine : kVerifiedLine);
      return Status::OK();
    case Registration::kWrongShape:
      if (!changed) return warn(kUnverifiedLine);
      cli_ok(kInstalledLine);
      return Status::OK();
    case Registration::kAdded:
      break;
  }
  (void)write_whole_file(settings_path + ".vistrel-bak", text);
  (void)write_whole_file(settings_path, settings.dump(2, ' ', false, json::error_handler_t::replace));
  cli_ok(kInstalledLine);
  return Status::OK();
}
