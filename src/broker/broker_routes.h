#pragma once
#include "store/server_state.h"
#include "http/route_table.h"

/// The broker's route table, built once at start-up and bound to the broker's state.
Router<ServerState> build_router();
