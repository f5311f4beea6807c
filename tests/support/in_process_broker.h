#pragma once
// The broker's router served in this process on a free loopback port, with its own data
// directory and HOME, small real pools and io threads, as `serve` sets them up. Whatever it
// starts is a stand-in: the desktop tools are ours, first on PATH while it lives, and its
// own program (which it runs as `open` to open a canvas) is ours too.
//
//   InProcessBroker broker;
//   HttpReply r = broker.get("/api/shots");
//   Entry e = broker.add_shot("demo", "a.png");   // straight into the store
//
// Tests that need routes of their own pass a function that adds them to the router.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "http/body_budget.h"
#include "http/connection_deadlines.h"
#include "http/connection_limit.h"
#include "http/io_threads.h"
#include "http/route_table.h"
#include "broker/broker_context.h"
#include "support/child_process.h"
#include "support/http_client.h"
#include "support/standin_tools.h"
#include "support/temp_dir.h"
#include "support/test_pools.h"

/// How an in-process broker serves: within `limits` (a cap of 0: as many as `serve` allows),
/// with `body_budget` for the request bodies held at once, on `io_threads` network threads,
/// listening on `address` (an IPv4 literal) in the network namespace of the thread that
/// constructs it.
struct InProcessServing {
  ConnectionLimits limits;
  std::uint64_t body_budget = HELD_BODIES_BUDGET;
  std::size_t io_threads = 3;
  std::string address = "127.0.0.1";
};

class InProcessBroker {
 public:
  /// Serves the broker's routes, plus those `add_routes` puts on the router, as `serving`
  /// says, each network thread with a context of its own as `serve` runs them.
  explicit InProcessBroker(std::function<void(Router<BrokerContext>&)> add_routes = {},
                           InProcessServing serving = {});
  ~InProcessBroker();
  InProcessBroker(const InProcessBroker&) = delete;
  InProcessBroker& operator=(const InProcessBroker&) = delete;

  std::uint16_t port() const { return context_->port; }
  BrokerContext& context() { return *context_; }
  AppState& store() { return *context_->store; }
  /// The temporary directory holding the data directory and HOME.
  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path data_dir() const { return context_->store->data_dir(); }
  /// HOME for the broker's lifetime.
  std::filesystem::path home() const { return root_.path() / "home"; }
  /// The server's open connections and what each waits for, to order a test's steps by.
  const ConnectionDeadlines& connections() const { return *connections_; }
  /// The stand-ins the broker runs, with their calls.
  const StandinTools& tools() const { return tools_; }
  /// The outside-tool jobs running or queued: a test changes the environment only when
  /// there are none, as a job's thread reads it to start its tool.
  std::size_t tool_jobs() const { return pools_.tools.jobs(); }

  /// One request on a fresh connection; `target` is sent exactly as given.
  HttpReply request(http::verb method, std::string_view target, std::string body = {},
                    std::string_view content_type = {}) {
    return http_request(port(), method, target, std::move(body), content_type);
  }
  HttpReply get(std::string_view target) { return request(http::verb::get, target); }
  HttpReply del(std::string_view target) { return request(http::verb::delete_, target); }
  HttpReply post_json(std::string_view target, std::string body) {
    return request(http::verb::post, target, std::move(body), "application/json");
  }

  /// Stores a shot through the store, as the inject route would; an entry with id 0 when
  /// the store refuses it.
  Entry add_shot(const std::string& channel, const std::string& filename,
                 std::string png = "\x89PNG\r\n\x1a\nstand-in", std::string source = "cli");

 private:
  TempDir root_{"vistrel-broker"};
  ScopedEnv home_env_;
  StandinTools tools_;
  const EnvList tools_vars_ = tools_.env();
  std::list<ScopedEnv> tools_env_;
  std::shared_ptr<BrokerContext> context_;
  std::shared_ptr<ConnectionDeadlines> connections_ = std::make_shared<ConnectionDeadlines>();
  // Declared first of the two: the pools end before the contexts, as their last jobs may
  // still post their completions there.
  IoThreads io_;
  TestPools pools_;
};
