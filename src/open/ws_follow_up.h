#pragma once
// What happens after a zov viewer leaves: the session hands over here and neither
// waits for the outcome nor learns it.

#include <memory>
#include <optional>
#include <string>

#include "store/app_state.h"

/// Starts the zov disconnect follow-up for a viewer that left with the surface "zov":
/// the whole-window watch for a "/ws/_all" viewer (`channel` empty), else the watch of
/// that channel's tab. Returns at once; the watches themselves are not built yet, so
/// this does nothing for now.
void start_zov_follow_up(std::shared_ptr<AppState> store, std::optional<std::string> channel);
