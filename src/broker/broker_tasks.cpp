#include "broker/broker_tasks.h"

#include <chrono>
#include <exception>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/console.h"
#include "common/memory_return.h"
#include "common/time_text.h"
#include "store/retention.h"

namespace asio = boost::asio;

asio::awaitable<void> retention_task(std::shared_ptr<BrokerContext> ctx) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    auto pass = [store = ctx->store] { retention_pass(*store, now_utc()); };
    try {
      co_await ctx->blocking(std::move(pass));
    } catch (const std::exception& e) {
      console_event(std::string("ERROR: retention pass failed: ") + e.what());
    }
    timer.expires_after(std::chrono::seconds(RETENTION_INTERVAL_SECS));
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;  // cancelled: the runtime is shutting down
  }
}

asio::awaitable<void> memory_return_task(std::shared_ptr<BrokerContext> ctx) {
  asio::steady_timer tick(co_await asio::this_coro::executor);
  for (;;) {
    tick.expires_after(MEMORY_RETURN_QUIET / 2);
    auto [ec] = co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    if (ctx->memory_return.due(MemoryReturnSchedule::Clock::now(), MEMORY_RETURN_QUIET)) {
      co_await ctx->blocking(return_free_memory);
    }
  }
}
