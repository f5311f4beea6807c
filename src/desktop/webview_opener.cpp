#include "desktop/webview_opener.h"

#include <nlohmann/json.hpp>

#include "common/console.h"
#include "desktop/workspace_layout.h"

std::string fill_port_template(std::string_view tmpl, std::string_view port) {
  static constexpr std::string_view kPlaceholder = "{{port}}";
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = tmpl.find(kPlaceholder, from);
    if (at == std::string_view::npos) break;
    out.append(tmpl.substr(from, at - from)).append(port);
    from = at + kPlaceholder.size();
  }
  out.append(tmpl.substr(from));
  return out;
}

std::string query_value(std::string_view channel) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : channel) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c >= 0x80;
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xf];
    }
  }
  return out;
}

std::string webview_viewer_url(std::string_view base, std::string_view channel) {
  return std::string(base) + "log/?surface=webview&channel=" + query_value(channel);
}

std::string zov_viewer_url(std::string_view base, std::string_view channel) {
  return std::string(base) + "log/?surface=zov&session=" + std::string(ZOV_SESSION_ID) +
         "&channel=" + query_value(channel);
}

std::string channel_tab_name(std::string_view channel) {
  return "Shots: " + std::string(channel);
}

void report_webview_open(const ToolRun& run, std::string_view name, std::string_view channel,
                         std::string_view url) {
  if (!run.started) {
    write_stderr_line("Failed to run kevo-cli: " + run.text);
    return;
  }
  if (!run.ok) {
    write_stderr_line("kevo-cli failed: " + run.err);
    return;
  }
  write_stdout_line("Opened vistrel viewer: " + std::string(name));
  write_stdout_line("Channel: " + std::string(channel));
  write_stdout_line("URL: " + std::string(url));
  run_tool_quiet(workspace_argv({"workspace", "active-tab", "--name", std::string(name)}));
  run_tool_quiet(
      workspace_argv({"alert", "set", "--name", std::string(name), "-d", std::string(TAB_ALERT_MS)}));
}

void open_webview_canvas(std::string_view channel, const std::optional<std::string>& name,
                         const std::optional<std::string>& icon, double ratio, std::uint16_t port) {
  const std::string tab = name.value_or(std::string(DEFAULT_TAB_NAME));
  const std::string tab_icon = icon.value_or(std::string(DEFAULT_TAB_ICON));
  const std::string port_text = std::to_string(port);

  std::string base;
  if (auto tmpl = env_text(PROXY_URI_ENV)) {
    base = fill_port_template(*tmpl, port_text);
  } else {
    write_stderr_line("VSCODE_PROXY_URI not set — cannot determine proxy URL.");
    write_stderr_line("Falling back to http://127.0.0.1:" + port_text);
    base = "http://127.0.0.1:" + port_text + "/";
  }
  const std::string url = webview_viewer_url(base, channel);
  const std::string state = nlohmann::json{{"url", url}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);

  const ToolRun got = run_tool(workspace_argv({"workspace", "get"}));
  nlohmann::json layout;  // null when the tool did not start or printed no JSON
  if (got.started) layout = nlohmann::json::parse(got.out, nullptr, false);
  if (layout.is_discarded()) layout = nullptr;
  const nlohmann::json& root = layout_root(layout);

  const std::optional<std::string> leaf = find_leaf_pane(root);
  if (leaf && is_leaf_node(root)) {
    // A single pane: split it and put the webview after it.
    const std::string r = ratio_text(clamp_split_ratio(1.0 - ratio));
    const ToolRun split = run_tool(workspace_argv(
        {"workspace", "split", "--panel-id", *leaf, "--direction", "horizontal", "--position",
         "after", "--ratio", r, "--panel-type", std::string(WEBVIEW_PANEL_TYPE), "--display-name",
         tab, "--display-icon", tab_icon, "--initial-state", state}));
    report_webview_open(split, tab, channel, url);
    return;
  }
  if (!leaf) {
    write_stderr_line("Could not find a leaf pane in workspace layout.");
    write_stderr_line("URL: " + url);
    return;
  }
  const ToolRun opened = run_tool(workspace_argv({"webview", "open-or-refresh", "--name", tab, "--url",
                                                  url, "--panel-id", *leaf, "--display-icon", tab_icon}));
  report_webview_open(opened, tab, channel, url);

  if (auto parent = find_parent_split(root, *leaf)) {
    const double share = parent->side == "second" ? 1.0 - ratio : ratio;
    run_tool_quiet(workspace_argv({"workspace", "resize", "--split-id", parent->split_id, "--ratio",
                                   ratio_text(clamp_split_ratio(share))}));
  }
}
