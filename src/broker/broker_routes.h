#pragma once
#include "http/route_table.h"

/// The broker's route table, built once at start-up.
Router build_router();
