#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "store/app_state.h"

/// The entry as a generic value: every object's keys come out sorted. Dump it with
/// nlohmann::json::error_handler_t::replace, as `entry_json_text` does.
nlohmann::json entry_to_json_value(const Entry& entry);

/// The compact sorted-key text of `entry_to_json_value` (what viewers are sent).
std::string entry_json_text(const Entry& entry);

/// The entry's compact record with its members in declaration order (GET /api/shots).
std::string entry_to_record_json(const Entry& entry);

/// The sidecar "{stem}.json" of `entry`, built at `now`: compact, sorted keys, the time
/// written with "+00:00"; `orig_w`/`orig_h` only when both are given. It holds no `id`,
/// `filename`, `path`, `kb` or `png_meta`.
std::string sidecar_text(const Entry& entry, Timestamp now);
