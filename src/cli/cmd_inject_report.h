#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/status.h"
#include "cli/cmd_inject_checks.h"
#include "cli/cmd_lines.h"

/// Everything one shot carries to the broker, besides its image.
struct ShotRequest {
  std::string channel;
  std::string description;
  std::string source = "cli";
  /// Paste mode posts to "/api/paste" with only channel, image and description.
  bool paste = false;
  std::optional<OrigSize> orig;
  std::optional<nlohmann::json> meta;
  /// Never empty when present.
  std::optional<nlohmann::json> popups;
  std::optional<std::string> thread;
  std::optional<std::string> context;
  std::optional<std::string> orig_path;
};

/// The broker route a request goes to.
std::string_view shot_route(const ShotRequest& req);

/// The compact JSON body around the image's data URL: a generic object, so its keys go out
/// sorted. `before` ends with the opening quote of the image's value, `after` starts with its
/// closing quote, so that the data URL, which needs no escaping, can be sent between them
/// without ever being copied into the body.
struct BodyFrame {
  std::string before;
  std::string after;
};
BodyFrame shot_body_frame(const ShotRequest& req);

/// The `action` texts of the answer's surfacing actions, in order; elements without a text
/// `action` are skipped.
std::vector<std::string> collect_actions(const nlohmann::json& answer);

/// What the command prints for the broker's answer (or the client's failure), and its status.
/// The lines for a shot sent to `channel`: the stored shot, the auto-resize note (only when
/// the request carried no original size), who sees it, what the broker did and what to do next.
Report report_shot_answer(const Result<nlohmann::json>& answer, const std::string& channel,
                                bool sent_orig_size);

/// The same from the raw reply: a plain-text refusal of the broker (a failed write, a bad
/// image or name) prints ERROR "Server error (HTTP {status}): {text}" and ends with status 1;
/// anything else is read as JSON and reported as above.
Report report_shot_reply(const Result<std::string>& reply, const std::string& channel, bool sent_orig_size);
