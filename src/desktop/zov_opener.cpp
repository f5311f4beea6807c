#include "desktop/zov_opener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <thread>

#include "common/console.h"
#include "desktop/outside_tools.h"
#include "desktop/webview_opener.h"
#include "desktop/zov_tabs.h"

bool zov_viewer_connected(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string received;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    timeval tv{};
    tv.tv_sec = ZOV_PROBE_READ_TIMEOUT.count();
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string request = "GET /api/viewer-status?channel=_all HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buf[4096];
      for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;  // the end, the time-out or an error: what arrived counts
        received.append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  ::close(fd);
  return received.find("\"zov\"") != std::string::npos;
}

bool open_zov_window(std::string_view url) {
  return run_desktop_bridge_checked("browser_open_window", zov_window_arg(url)).ok;
}

namespace {

/// Switches to the first viewer tab, or opens one on `url`; whether the bridge agreed.
/// Nothing when the window's session is gone.
std::optional<bool> show_in_existing_window(const std::string& url) {
  const ToolRun listed = run_desktop_bridge_checked("browser_list_tabs", zov_session_arg());
  if (!listed.ok || listed.text.find("session_not_found") != std::string::npos) return std::nullopt;
  if (auto id = first_viewer_tab_id(listed.text)) {
    // The tab keeps its address; it is only brought to the front.
    return run_desktop_bridge_checked("browser_switch_tab", zov_tab_arg(*id)).ok;
  }
  return run_desktop_bridge_checked("browser_open_tab", zov_url_arg(url)).ok;
}

/// Waits for a zov viewer to connect; false after every probe missed.
bool viewer_came_up(std::uint16_t port) {
  for (int i = 0; i < ZOV_VIEWER_PROBES; ++i) {
    std::this_thread::sleep_for(ZOV_PROBE_INTERVAL);
    if (zov_viewer_connected(port)) return true;
  }
  return false;
}

}  // namespace

int open_zov_canvas(std::string_view channel, std::uint16_t port, bool swap) {
  const std::optional<std::string> tmpl = env_text(PROXY_URI_ENV);
  if (!tmpl) {
    cli_error("VSCODE_PROXY_URI not set - cannot build the proxy URL for zov.");
    return 1;
  }
  const std::string url = zov_viewer_url(fill_port_template(*tmpl, std::to_string(port)), channel);
  const std::string ch(channel);

  bool shown = false;
  if (std::optional<bool> tab = show_in_existing_window(url); tab && *tab) {
    shown = viewer_came_up(port);
    if (!shown) {
      cli_hint("zov tab verbs succeeded but no viewer connected (ghost session) - opening a fresh window.");
    }
  }
  // A window opened here is trusted without a probe.
  if (!shown && !open_zov_window(url)) {
    cli_error("could not open the zov window (is kevo-desktop connected?).");
    cli_hint("check `kevo-desktop targets`; with multiple desktops set VISTREL_KD_TARGET=<name>.");
    return 1;
  }

  cli_ok("zov canvas open for '" + ch + "' (tab in the shared 'vistrel' zov window).");
  write_stdout_line("URL: " + url);
  cli_hint("the broker will flash this window's taskbar ORANGE automatically on every update (the URL "
           "registered session=vistrel). Do NOT foreground or refresh it yourself.");
  cli_hint("zov is the full-browser canvas: zooming a card now uses nearly the whole screen, so text is "
           "readable. The skinny webview is better for ambient watching; switch back any time with "
           "`vistrel open -c " + ch + " --skinny`.");
  if (swap) {
    const ToolRun removed = run_tool(workspace_argv({"workspace", "remove-tab", "--name", channel_tab_name(ch)}));
    if (removed.ok) {
      cli_ok("closed the skinny webview tab for '" + ch + "' - zov is now this channel's canvas.");
    } else {
      cli_hint("no webview tab found to close for '" + ch + "' (already closed, or named differently).");
    }
  } else {
    cli_hint("the webview tab (if open) stays connected and will still pull forward on updates. Pass --swap "
             "to close it and make zov the ONLY canvas for this channel.");
  }
  return 0;
}
