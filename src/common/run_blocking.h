#pragma once
// The one way a coroutine on the network threads hands blocking work (decoding, file
// reads and writes) to the blocking pool and awaits its result.

#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/blocking_pool.h"

/// Runs `fn` on `pool` and resumes the caller on its own executor with the result; an
/// exception thrown by `fn` is rethrown in the caller. Without a pool (in-process tests)
/// `fn` runs inline.
template <typename F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(BlockingPool* pool, F fn) {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    if (pool == nullptr) {
      fn();
      co_return;
    }
    // Named locals throughout: g++ 12 mishandles class temporaries in co_await expressions.
    auto task = [fn = std::move(fn)]() mutable -> boost::asio::awaitable<void> {
      fn();
      co_return;
    };
    co_await boost::asio::co_spawn(pool->get_executor(), std::move(task), boost::asio::use_awaitable);
  } else {
    if (pool == nullptr) co_return fn();
    // Carried in an optional: the pool's completion needs a default-constructible value.
    auto task = [fn = std::move(fn)]() mutable -> boost::asio::awaitable<std::optional<R>> {
      co_return std::optional<R>(fn());
    };
    std::optional<R> result =
        co_await boost::asio::co_spawn(pool->get_executor(), std::move(task), boost::asio::use_awaitable);
    co_return std::move(*result);
  }
}
