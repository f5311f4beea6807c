#pragma once
// The one shape of a refused request's JSON answer, shared by every route and job that
// refuses input: {"error":message,"ok":false} (a generic object, so its keys are sorted).

#include <string_view>

#include <nlohmann/json.hpp>

/// {"error":message,"ok":false}.
inline nlohmann::json refusal_json(std::string_view message) {
  return nlohmann::json{{"error", message}, {"ok", false}};
}
