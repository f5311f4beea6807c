#include "server/small_routes.h"

#include "common/embedded_assets.h"
#include "common/utf8.h"
#include "server/console_events.h"
#include "server/extract.h"
#include "server/http_answers.h"
#include "server/server_state.h"

namespace asio = boost::asio;

namespace {

nlohmann::ordered_json health_json(const HealthResponse& health) {
  nlohmann::ordered_json out;
  out["ok"] = health.ok;
  out["version"] = health.version;
  out["port"] = health.port;
  out["data_dir"] = health.data_dir;
  out["channels"] = health.channels;
  return out;
}

}  // namespace

std::string_view agent_prompt_text() { return embedded_asset("agent_prompt.txt"); }

std::string console_log_line(std::string_view line) {
  // Blanks replace CR and LF byte for byte, so the cut can be found on the original.
  if (line.size() > LOG_LINE_MAX_BYTES) {
    std::size_t cut = LOG_LINE_MAX_BYTES;
    // Step back over continuation bytes so that no character is split.
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line = line.substr(0, cut);
  }
  std::string out(line);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

asio::awaitable<Response> redirect_root(ServerState&, Request&) {
  co_return redirect_answer(http::status::temporary_redirect, "/log/");
}

asio::awaitable<Response> redirect_log_channel(ServerState&, Request& req) {
  std::string location = "/log/" + req.params.get("channel") + "/";
  if (!is_valid_header_value(location)) {
    co_return text_answer(http::status::internal_server_error, "failed to parse header value");
  }
  co_return redirect_answer(http::status::permanent_redirect, location);
}

asio::awaitable<Response> serve_prompt(ServerState&, Request&) {
  co_return text_answer(http::status::ok, std::string(agent_prompt_text()));
}

asio::awaitable<Response> report_health(ServerState& state, Request&) {
  HealthResponse health;
  health.version = std::string(BROKER_VERSION);
  health.port = state.port;
  health.data_dir = lossy_utf8(state.store->data_dir().string());
  health.channels = state.store->channel_names();
  co_return json_answer(health_json(health));
}

asio::awaitable<Response> log_line(ServerState&, Request& req) {
  auto body = extract_json<LogRequest>(req);
  if (!body) co_return body.take_rejection();
  console_event(console_log_line(body.value().line));
  co_return json_answer(nlohmann::json{{"ok", true}});
}
