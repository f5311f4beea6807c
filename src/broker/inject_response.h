#pragma once
// The answer shared by the inject and paste routes: what was stored, who watches the
// channel and, for an inject, what the broker decided to do about it.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/app_state.h"
#include "http/http_types.h"

/// Who watches a channel, counted from its viewer list.
struct ViewerCounts {
  std::uint64_t viewers = 0;
  std::vector<std::string> surfaces;
  std::uint64_t visible_viewers = 0;
  std::vector<std::string> visible_surfaces;
};

/// Counts `viewers` in list order, repeats included.
ViewerCounts count_viewers(const std::vector<Viewer>& viewers);

/// The answer to a stored shot, members in the order they are written.
struct InjectResponse {
  bool ok = true;
  std::uint64_t id = 0;
  std::string name;
  std::string path;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::uint64_t kb = 0;
  std::uint64_t bytes = 0;
  std::optional<std::uint32_t> original_w;
  std::optional<std::uint32_t> original_h;
  ViewerCounts watchers;
  /// {"actions":[...]}; always set for an inject, never for a paste.
  std::optional<nlohmann::json> surfacing;
  /// Written only when not empty.
  std::vector<std::string> hints;
};

/// A refused inject or paste: the status and the whole plain-text body.
struct InjectFailure {
  http::status status;
  std::string message;
};

using InjectOutcome = std::variant<InjectResponse, InjectFailure>;

/// The stored facts of `entry` and the viewer counts, without surfacing or hints.
InjectResponse response_for_entry(const Entry& entry, ViewerCounts watchers);

/// The compact JSON of `response`, optional members left out.
nlohmann::ordered_json inject_response_json(const InjectResponse& response);

/// 200 with the JSON of the response, or the failure's status with its message as text.
Response write_inject_response(const InjectOutcome& outcome);
