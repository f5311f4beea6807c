#pragma once
// Small real pools for a broker context in a test: the context's door always has a pool.
//
//   TestPools pools;
//   auto ctx = std::make_shared<BrokerContext>(store, pools.pools());

#include <chrono>

#include "common/blocking_pool.h"
#include "common/bounded_pool.h"
#include "broker/broker_context.h"

struct TestPools {
  BlockingPool blocking{2, std::chrono::seconds(10), "vistrel-block"};
  BlockingPool shots{2, std::chrono::seconds(10), "vistrel-shots"};
  // Room for a zov force-open that keeps retrying beside a flash: background jobs take
  // at most half the threads.
  BoundedPool tools{4, 2, std::chrono::seconds(10)};

  BrokerPools pools() { return BrokerPools{blocking, shots, tools}; }
};
