#pragma once
// The `serve` command: start-up, the single-instance rule and the accept loop.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/status.h"

/// Every IPv4 interface: the broker's listening host.
inline constexpr std::string_view BIND_HOST = "0.0.0.0";
/// Pending connections the listener queues.
inline constexpr int LISTEN_BACKLOG = 4096;

/// Printed at every start; fixed words whatever the environment and preferences hold.
inline constexpr std::string_view RETENTION_BANNER =
    "Retention active: max 200 shots/channel on disk (VISTREL_MAX_SHOTS), idle channels pruned "
    "after 30d (VISTREL_RETENTION_DAYS, 0=off)";

/// "0.0.0.0:{port}".
std::string listen_address(std::uint16_t port);

/// What a failed bind leads to when the port is taken: prints the outcome of asking the
/// holder's "/health" (`health` is broker_get's result) and gives the exit status: 0 when
/// the holder answered JSON (a broker; deferring), 1 otherwise.
int defer_to_holder(std::uint16_t port, const Result<nlohmann::json>& health);
