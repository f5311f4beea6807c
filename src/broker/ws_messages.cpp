#include "broker/ws_messages.h"

#include <nlohmann/json.hpp>

#include "common/json_checks.h"
#include "common/version.h"

namespace {

using json = nlohmann::json;

std::optional<std::string> string_member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool visible_member(const json& object) {
  auto it = object.find("visible");
  return it == object.end() || !it->is_boolean() || it->get<bool>();
}

}  // namespace

std::optional<ViewerMessage> parse_viewer_message(std::string_view text) {
  if (!json_nesting_within(text)) return std::nullopt;
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  auto type = string_member(value, "type");
  if (!type) return std::nullopt;
  if (*type == "hello") {
    HelloMessage hello;
    hello.surface = string_member(value, "surface").value_or("browser");
    hello.session = string_member(value, "session");
    hello.visible = visible_member(value);
    return hello;
  }
  if (*type == "vis") return VisMessage{visible_member(value)};
  return std::nullopt;
}

const std::string& welcome_message() {
  static const std::string text =
      json{{"type", "welcome"}, {"version", std::string(VISTREL_VERSION)}}.dump();
  return text;
}

std::string entry_message_prefix(const std::optional<std::string_view>& channel) {
  if (!channel) return R"({"entry":)";
  return R"({"channel":)" +
         json(std::string(*channel)).dump(-1, ' ', false, json::error_handler_t::replace) +
         R"(,"entry":)";
}
