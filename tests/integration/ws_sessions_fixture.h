#pragma once
// The WebSocket viewer sessions in-process: the broker's router on a real socket, real
// WebSocket clients, shots added through the store. Besides the broker's own "/ws" routes,
// "/test-ws/_all" and "/test-ws/{channel}" run the same session with a spec of the test's
// choosing, a recording zov follow-up and a count of the sessions that have returned.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/version.h"
#include "store/entries.h"
#include "store/entry_json.h"
#include "broker/ws_session.h"
#include "support/in_process_broker.h"
#include "support/wait_until.h"
#include "support/ws_client.h"

inline const std::string kWelcome =
    R"({"type":"welcome","version":")" + std::string(VISTREL_VERSION) + R"("})";

inline std::string tiny_png() {
  std::string d = "\x89PNG\r\n\x1a\n";
  d += std::string("\0\0\0\x0dIHDR", 8);
  d += std::string("\0\0\0\x02\0\0\0\x03", 8);
  d += "\x08\x06";
  d += std::string(20, 'x');
  return d;
}

// Runs a viewer session and counts it once it has returned, after the follow-up it starts.
inline boost::asio::awaitable<void> counted(boost::asio::awaitable<void> session,
                                            std::atomic<int>& ended) {
  co_await std::move(session);
  ++ended;
}

inline std::string describe(const std::vector<Viewer>& viewers) {
  std::string out;
  for (const auto& v : viewers) {
    out += "{" + v.surface + "," + v.session.value_or("-") + "," + (v.visible ? "1" : "0") + "}";
  }
  return out;
}

class WsSessions : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  // A follow-up start as the sessions report it, with the registry at that moment.
  struct FollowUpCall {
    std::optional<std::string> channel;
    std::size_t viewers_left;
  };

  void SetUp() override { broker_ = make_broker("127.0.0.1"); }

  // Stops the sessions before the recorded calls go.
  void TearDown() override { broker_.reset(); }

  // A broker listening on `address` in the network namespace of the calling thread.
  std::unique_ptr<InProcessBroker> make_broker(const std::string& address) {
    auto recording = [this](BrokerContext& state, const boost::asio::any_io_executor&,
                            std::optional<std::string> channel) {
      std::lock_guard lock(calls_mu_);
      calls_.push_back({channel, state.store->viewers_for(channel.value_or("_all")).size()});
    };
    auto session = [this, recording](BrokerContext& s, WsConnection c,
                                     BroadcastReceiver<EntryEvent> rx,
                                     std::optional<std::string> channel) {
      ViewerSessionSpec spec = test_spec();
      spec.key = channel.value_or("_all");
      spec.channel = std::move(channel);
      return counted(run_viewer_session(std::move(c), s, std::move(rx), std::move(spec), recording),
                     sessions_ended_);
    };
    auto routes = [session](Router<BrokerContext>& router) {
      router.add_websocket("/test-ws/_all", [session](BrokerContext& s, WsConnection c, PathParams) {
        return session(s, std::move(c), s.store->entry_events().subscribe(), std::nullopt);
      });
      router.add_websocket("/test-ws/{channel}",
                           [session](BrokerContext& s, WsConnection c, PathParams p) {
                             std::string channel = p.get("channel");
                             auto rx = s.store->subscribe_channel(channel);
                             return session(s, std::move(c), std::move(rx), std::move(channel));
                           });
    };
    return std::make_unique<InProcessBroker>(routes, InProcessServing{.address = address});
  }

  AppState& store() { return broker_->store(); }

  // What the next "/test-ws" sessions start with, key and channel aside.
  ViewerSessionSpec test_spec() {
    std::lock_guard lock(spec_mu_);
    return test_spec_;
  }
  void change_test_spec(const std::function<void(ViewerSessionSpec&)>& change) {
    std::lock_guard lock(spec_mu_);
    change(test_spec_);
  }

  // A viewer past the upgrade and registered, its welcome read unless `read_welcome` is
  // false. The welcome comes after the registration, which comes after the subscription:
  // either way every shot added from now on reaches it. Viewers are opened one at a time,
  // so its key's count grows by this one.
  std::unique_ptr<TestViewer> open(std::string_view target, bool read_welcome = true,
                                   int receive_buffer = 0) {
    const std::string key(target.substr(target.rfind('/') + 1));
    const std::size_t before = read_welcome ? 0 : own_viewers(key).size();
    auto viewer = std::make_unique<TestViewer>(broker_->port(), receive_buffer);
    EXPECT_EQ(viewer->handshake(target), 101u) << target;
    if (read_welcome) {
      EXPECT_EQ(viewer->read(), kWelcome) << target;
    } else {
      EXPECT_TRUE(wait_until([&] { return own_viewers(key).size() == before + 1; }))
          << target << ": never registered";
    }
    return viewer;
  }

  Entry add(const std::string& channel, std::size_t description_bytes = 4) {
    PendingShot s;
    s.channel = channel;
    s.entry.filename = "s" + std::to_string(++shot_count_) + ".png";
    s.entry.description = std::string(description_bytes, 'd');
    s.entry.source = "cli";
    s.entry.w = 2;
    s.entry.h = 3;
    s.png = tiny_png();
    Result<Entry> stored = store().add_entry(std::move(s));
    EXPECT_TRUE(stored.ok()) << stored.error();
    return stored.ok() ? *stored : Entry{};
  }

  static std::string entry_message(const Entry& entry, std::optional<std::string> channel) {
    json message = {{"entry", json::parse(entry_json_text(entry))}, {"type", "entry"}};
    if (channel) message["channel"] = *channel;
    return message.dump();
  }

  // The viewers registered under `key` alone, without the "_all" group.
  std::vector<Viewer> own_viewers(const std::string& key) {
    auto all = store().viewers_for(key);
    if (key == "_all") return all;
    all.resize(all.size() - store().viewers_for("_all").size());
    return all;
  }

  std::vector<FollowUpCall> calls() {
    std::lock_guard lock(calls_mu_);
    return calls_;
  }
  void clear_calls() {
    std::lock_guard lock(calls_mu_);
    calls_.clear();
  }

  ScopedEnv cap_{MAX_SHOTS_ENV, std::nullopt};
  std::unique_ptr<InProcessBroker> broker_;
  int shot_count_ = 0;
  std::mutex calls_mu_;
  std::vector<FollowUpCall> calls_;
  // Sessions of the "/test-ws" routes that have returned.
  std::atomic<int> sessions_ended_{0};
  std::mutex spec_mu_;
  // A write of a "/test-ws" session may stay stuck 300 ms unless the test says otherwise.
  ViewerSessionSpec test_spec_ = [] {
    ViewerSessionSpec spec;
    spec.write_timeout = std::chrono::milliseconds(300);
    return spec;
  }();
};
