#pragma once
// The jobs that carry an inject's surfacing decision out (taskbar flashes, pulling the
// webview tab forward, forcing a canvas open).

#include <cstdint>
#include <string>
#include <vector>

#include "store/app_state.h"

/// Starts the jobs for the decided actions without waiting for them.
void start_surfacing_jobs(const std::string& channel, const std::vector<Viewer>& viewers,
                          bool update_alerts, std::uint8_t webview_width, const std::string& canvas,
                          std::uint16_t port);
