#pragma once
// The broker's tasks that run as long as it does, on the network threads, each handing its
// blocking part to the blocking pool through the context's door.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "broker/broker_context.h"

/// Runs a retention pass at once, then one every RETENTION_INTERVAL_SECS after the end of
/// the last, each on the blocking pool (it walks, reads and removes directories). A pass
/// that fails prints one line and the next one retries. Ends only when its wait is
/// cancelled.
boost::asio::awaitable<void> retention_task(std::shared_ptr<BrokerContext> ctx);

/// Gives the allocator's free memory back, on the blocking pool, each time the shots have
/// been quiet for MEMORY_RETURN_QUIET. Ends only when its wait is cancelled.
boost::asio::awaitable<void> memory_return_task(std::shared_ptr<BrokerContext> ctx);
