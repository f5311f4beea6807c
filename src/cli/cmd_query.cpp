#include "cli/cmd_query.h"

#include <cctype>

#include "common/version.h"
#include "cli/broker_client.h"
#include "cli/cmd_json.h"
#include "cli/commands.h"

using nlohmann::json;

namespace {

std::string trim_ascii_space(std::string_view text) {
  const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

Report health_report(const Result<json>& answer, std::uint16_t port) {
  Report report;
  const std::string port_text = std::to_string(port);
  if (!answer) {
    report.status = EXIT_FAILURE;
    report.lines = {
        {LineKind::Error, "Cannot connect to vistrel on port " + port_text},
        {LineKind::Hint, "Start with: vistrel serve &"},
        {LineKind::Err, answer.error()},
    };
    return report;
  }
  const std::string version = json_text(*answer, "version").value_or("unknown");
  std::size_t channels = 0;
  if (answer->is_object() && answer->contains("channels") && answer->at("channels").is_array())
    channels = answer->at("channels").size();
  report.lines.push_back({LineKind::Ok, "Vistrel broker v" + version + " running on port " + port_text + " with " +
                                            std::to_string(channels) + " channel(s)"});
  if (version != "unknown" && version != VISTREL_VERSION) {
    report.lines.push_back({LineKind::Warn, "Broker is v" + version + " but this CLI is v" +
                                                std::string(VISTREL_VERSION) +
                                                " - restart the broker to match (kill its pid, then `kevo-vistrel "
                                                "serve &`)."});
  }
  return report;
}

std::string viewer_status_path(std::string_view channel) {
  // Every byte but the unreserved ones is escaped: the broker reads the query as form data,
  // where "+", "&", "#" and "%" would otherwise change the name it sees.
  static const char kHex[] = "0123456789ABCDEF";
  std::string path = "/api/viewer-status?channel=";
  for (const char ch : channel) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      path.push_back(ch);
    } else {
      path.push_back('%');
      path.push_back(kHex[c >> 4]);
      path.push_back(kHex[c & 15]);
    }
  }
  return path;
}

std::vector<std::string> probe_command(const std::string& url) {
  return {"curl", "-sS", "-o", "/dev/null", "-m", std::to_string(ENDPOINT_PROBE_TIMEOUT_SECS), "-w", "%{http_code}",
          url};
}

ConsoleLine probe_line(const Result<ProgramRun>& run, const std::string& url) {
  if (!run) return {LineKind::Warn, "Could not probe endpoint " + url + ": " + run.error()};
  const std::string code = trim_ascii_space(run->out);
  if (!code.empty() && (code.front() == '2' || code.front() == '3'))
    return {LineKind::Ok, "Endpoint reachable (HTTP " + code + "): " + url};
  return {LineKind::Warn,
          "Endpoint NOT reachable (HTTP " + code + "): " + url + " — that surface can't be showing the viewer."};
}

std::string surface_list_part(const std::vector<std::string>& items) {
  if (items.empty()) return {};
  std::string part = " [";
  for (std::size_t i = 0; i < items.size(); ++i) part += (i ? ", " : "") + items[i];
  return part + "]";
}

Report viewers_verdict(const json& answer, const std::string& channel) {
  const auto viewers = json_u64(answer, "viewers").value_or(0);
  const auto visible = json_u64(answer, "visible").value_or(0);
  Report report;
  if (visible > 0) {
    report.status = EXIT_OK;
    report.lines = {{LineKind::Ok, std::to_string(visible) + " of " + std::to_string(viewers) +
                                       " viewer(s) ON-SCREEN" +
                                       surface_list_part(json_string_list(answer, "visible_surfaces")) +
                                       " watching '" + channel + "' — a human can see it."}};
  } else if (viewers > 0) {
    report.status = EXIT_ALL_BACKGROUNDED;
    report.lines = {
        {LineKind::Warn, std::to_string(viewers) + " viewer(s) connected to '" + channel + "'" +
                             surface_list_part(json_string_list(answer, "surfaces")) +
                             " but ALL are BACKGROUNDED / minimized — the human isn't looking right now."},
        {LineKind::Hint, "Bring the viewer to the FOREGROUND (zov window / webview tab / phone), then re-run "
                         "`vistrel viewers -c " + channel + "`."},
    };
  } else {
    report.status = EXIT_NOBODY_WATCHING;
    report.lines = {
        {LineKind::Warn, "NO live viewer connected to '" + channel + "' — nothing you inject here is being seen."},
        {LineKind::Hint, "Open it: `vistrel open -c " + channel +
                             "` (Tessaril webview), or load the viewer in zov / on the phone, then re-run `vistrel "
                             "viewers -c " + channel + "`."},
    };
  }
  return report;
}

int cmd_health(const HealthArgs& args) {
  const Report report = health_report(broker_get(args.port, "/health"), args.port);
  print_lines(report.lines);
  return report.status;
}

int cmd_viewers(const ViewersArgs& args) {
  const auto answer = broker_get(args.port, viewer_status_path(args.channel));
  if (!answer) {
    print_lines({
        {LineKind::Error, "Cannot connect to vistrel on port " + std::to_string(args.port) + ": " + answer.error()},
        {LineKind::Hint, "Start it first: vistrel serve &"},
    });
    return EXIT_FAILURE;
  }
  if (args.url) print_lines({probe_line(run_program(probe_command(*args.url)), *args.url)});
  const Report report = viewers_verdict(*answer, args.channel);
  print_lines(report.lines);
  return report.status;
}
