#pragma once
// The routes too small for a file of their own: the root and channel redirects, the
// agent prompt, the health report and the console log line.

#include <cstddef>
#include <string>
#include <vector>

#include "http/http_types.h"
#include "http/request_record.h"
#include "broker/broker_context.h"

/// Longest line "/api/log" prints, in bytes.
inline constexpr std::size_t LOG_LINE_MAX_BYTES = 300;

/// The body of POST "/api/log".
struct LogRequest {
  std::string line;
};

template <> struct RecordSpec<LogRequest> {
  static constexpr std::string_view name = "LogRequest";
  static constexpr std::array fields{record_field<&LogRequest::line>("line")};
};

/// The answer of GET "/health".
struct HealthResponse {
  bool ok = true;
  std::string version;
  std::uint16_t port = 0;
  std::string data_dir;
  std::vector<std::string> channels;
};

/// `health` as JSON, members in declared order, written directly ("/health" is polled
/// often); strings that are not valid UTF-8 are written with U+FFFD in place of bad bytes.
std::string health_json_text(const HealthResponse& health);

/// The fixed instruction text for AI agents served at "/prompt".
std::string_view agent_prompt_text();

/// `line` made fit for one console line: CR and LF become blanks, then at most
/// LOG_LINE_MAX_BYTES bytes, cut on a character boundary.
std::string console_log_line(std::string_view line);

/// GET "/": 307 to "/log/".
Response redirect_root(BrokerContext& ctx, Request& req);
/// GET "/log/{channel}": 308 to "/log/{channel}/", the decoded channel inserted as it is;
/// 400 when it holds a control character, which no header value may carry.
Response redirect_log_channel(BrokerContext& ctx, Request& req);
/// GET "/prompt": the agent prompt as plain text.
Response serve_prompt(BrokerContext& ctx, Request& req);
/// GET "/health": the HealthResponse.
Response report_health(BrokerContext& ctx, Request& req);
/// POST "/api/log": prints the posted line with the console time stamp.
Response log_line(BrokerContext& ctx, Request& req);
