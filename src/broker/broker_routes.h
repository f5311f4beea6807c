#pragma once
#include "http/route_table.h"
#include "broker/broker_context.h"

/// The broker's route table, built once at start-up and bound to the broker's state.
Router<BrokerContext> build_router();
