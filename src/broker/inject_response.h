#pragma once
// The answer shared by the inject and paste routes: what was stored, who watches the
// channel and, for an inject, what the broker decided to do about it.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/status.h"
#include "store/app_state.h"
#include "store/viewer_summary.h"
#include "http/http_types.h"

/// The answer to a stored shot: the stored entry itself and who watches its channel.
struct InjectResponse {
  Entry entry;
  ViewerSummary watchers;
  /// {"actions":[...]}; always set for an inject, never for a paste.
  std::optional<nlohmann::json> surfacing;
  /// Written only when not empty.
  std::vector<std::string> hints;
};

/// A stored shot's answer, or why nothing was stored.
using InjectOutcome = Result<InjectResponse>;

/// The compact JSON of `response`: ok, id, name, path, w, h, kb, bytes, original_w and
/// original_h (when the entry has them), viewers, surfaces, visible_viewers,
/// visible_surfaces, surfacing and hints (when set).
nlohmann::ordered_json inject_response_json(const InjectResponse& response);

/// 200 with the JSON of the response, or the failure's status with its message as text.
Response write_inject_response(const InjectOutcome& outcome);
