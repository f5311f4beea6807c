#pragma once
// Where the outside tools run: on the tool pool, apart from the blocking pool that reads,
// writes and removes files, so that a tool that hangs holds a tool thread and never disk
// work. When the pool is full the caller gets nothing and answers in its own shape; a job
// that nobody awaits is not started.

#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "common/bounded_pool.h"

/// What the canvas and editor routes say when every tool thread and queue place is taken.
inline constexpr std::string_view TOOLS_BUSY_ERROR =
    "too many desktop tools are running; try again in a moment";

/// Runs `job` on `pool` as a job of `kind` and gives its value; nothing when the pool has
/// no room for it. Without a pool the job runs inline. What the job throws is rethrown.
template <typename R>
boost::asio::awaitable<std::optional<R>> run_tool_job(
    BoundedPool* pool, std::function<R()> job,
    BoundedPool::Kind kind = BoundedPool::Kind::answer) {
  if (pool == nullptr) co_return std::optional<R>(job());
  // Named locals: g++ 12 mishandles class temporaries in co_await expressions.
  std::optional<R> done = co_await pool->try_run(std::move(job), kind);
  co_return done;
}

/// Starts `job` on `pool` and leaves it (without a pool, on a detached thread of its own);
/// false when it could not be started. What the job throws ends it quietly.
bool start_tool_job(BoundedPool* pool, std::function<void()> job);
