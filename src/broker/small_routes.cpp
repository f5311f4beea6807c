#include "broker/small_routes.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "common/console.h"
#include "common/embedded_assets.h"
#include "common/utf8.h"
#include "common/version.h"
#include "http/extract.h"
#include "http/http_answers.h"
#include "broker/broker_context.h"

namespace asio = boost::asio;

namespace {

// `text` (valid UTF-8) as a JSON string, escaped as the JSON library writes it.
void append_escaped(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xf];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// `text` as a JSON string; bytes that are not UTF-8 become U+FFFD.
void append_json_string(std::string& out, std::string_view text) {
  if (is_valid_utf8(text)) {
    append_escaped(out, text);
  } else {
    append_escaped(out, lossy_utf8(text));
  }
}

}  // namespace

std::string health_json_text(const HealthResponse& health) {
  std::string out;
  out.reserve(96 + health.data_dir.size() + 16 * health.channels.size());
  out += health.ok ? "{\"ok\":true,\"version\":" : "{\"ok\":false,\"version\":";
  append_json_string(out, health.version);
  out += ",\"port\":";
  out += std::to_string(health.port);
  out += ",\"data_dir\":";
  append_json_string(out, health.data_dir);
  out += ",\"channels\":[";
  for (std::size_t i = 0; i < health.channels.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, health.channels[i]);
  }
  out += "]}";
  return out;
}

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

Response redirect_root(BrokerContext&, Request&) {
  return redirect_answer(http::status::temporary_redirect, "/log/");
}

Response redirect_log_channel(BrokerContext&, Request& req) {
  std::string location = "/log/" + req.params.get("channel") + "/";
  // A decoded CR or LF would end the Location header early: the address is the client's fault.
  if (!is_valid_header_value(location)) {
    return text_answer(http::status::bad_request,
                          "Invalid channel name: a control character cannot be part of the "
                          "viewer's address /log/{channel}/");
  }
  return redirect_answer(http::status::permanent_redirect, location);
}

Response serve_prompt(BrokerContext&, Request&) {
  return text_answer(http::status::ok, std::string(agent_prompt_text()));
}

namespace {

// The last "/health" text a network thread wrote, and what it was written from: it is
// asked for far more often than channels come and go, so each thread writes it again only
// when they have (or for another broker, in a process that runs several). A plain buffer
// rather than a string: the first use of a thread-local that has a destructor registers it
// under the dynamic loader's lock, and the image library's load holds that lock for tens of
// milliseconds just as the broker starts answering.
struct HealthText {
  static constexpr std::size_t CAPACITY = 4096;
  std::uint64_t context_serial = 0;  // 0: nothing kept (a text longer than CAPACITY)
  std::uint64_t channel_set_version = 0;
  std::uint16_t port = 0;
  std::size_t size = 0;
  char text[CAPACITY];
};
static_assert(std::is_trivially_destructible_v<HealthText>);

}  // namespace

Response report_health(BrokerContext& ctx, Request&) {
  thread_local HealthText last;
  Response res{http::status::ok, 11};
  res.set(http::field::content_type, JSON_CONTENT_TYPE);
  // The version is read before the names: a text is never kept as newer than it is.
  const std::uint64_t version = ctx.store->channel_set_version();
  if (last.context_serial == ctx.serial && last.port == ctx.port &&
      last.channel_set_version == version) {
    res.body().assign(last.text, last.size);
    return res;
  }
  HealthResponse health;
  health.version = std::string(VISTREL_VERSION);
  health.port = ctx.port;
  health.data_dir = ctx.store->data_dir().string();
  health.channels = ctx.store->channel_names();
  std::string text = health_json_text(health);
  last.context_serial = text.size() <= HealthText::CAPACITY ? ctx.serial : 0;
  last.channel_set_version = version;
  last.port = ctx.port;
  last.size = std::min(text.size(), HealthText::CAPACITY);
  std::memcpy(last.text, text.data(), last.size);
  res.body() = std::move(text);
  return res;
}

Response log_line(BrokerContext&, Request& req) {
  auto body = extract_json<LogRequest>(req);
  if (!body) return body.take_rejection();
  console_event(console_log_line(body.value().line));
  return json_answer(nlohmann::json{{"ok", true}});
}
