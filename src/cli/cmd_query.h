#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/run_program.h"
#include "common/status.h"
#include "cli/cmd_lines.h"

/// `curl`'s time limit for the `viewers --url` probe.
inline constexpr int ENDPOINT_PROBE_TIMEOUT_SECS = 8;

/// `health`: the lines and status for the broker's /health answer or the client's failure.
Report health_report(const Result<nlohmann::json>& answer, std::uint16_t port);

/// The /api/viewer-status path asking about `channel`, its name percent-encoded.
std::string viewer_status_path(std::string_view channel);

/// The `curl` command line that probes `url`, printing only the HTTP status code.
std::vector<std::string> probe_command(const std::string& url);

/// The line for the outcome of the `curl` probe of `url`.
ConsoleLine probe_line(const Result<ProgramRun>& run, const std::string& url);

/// " [a, b]" for a non-empty list, nothing for an empty one.
std::string surface_list_part(const std::vector<std::string>& items);

/// `viewers`: the verdict lines for a viewer-status answer and the status (0 on-screen,
/// 4 all backgrounded, 3 nobody).
Report viewers_verdict(const nlohmann::json& answer, const std::string& channel);
