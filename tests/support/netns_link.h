#pragma once
// Network namespaces of this process's own: a broker side and a peer side, each linked to a
// switch (a bridge in a third). A test builds its broker on the broker side, connects a
// socket made on the peer side, and then takes the peer's end of its link down: from then on
// the broker hears nothing from that peer, neither a FIN nor an RST, while its own link
// stays up, as when a laptop is closed or its cable pulled. Nothing is added to the
// machine's own interfaces, and the namespaces go with the object. Making namespaces needs
// root and iproute2's `ip`.
//
//   NetnsLink link;
//   if (!link.unavailable().empty()) GTEST_SKIP() << link.unavailable();
//   ASSERT_TRUE(link.failure().empty()) << link.failure();
//   auto broker = link.on_broker_side([] {
//     return std::make_unique<InProcessBroker>(routes, ConnectionLimits{}, 3, NetnsLink::kBrokerAddress);
//   });
//   ASSERT_TRUE(link.connect_peer(broker->port()));
//   ASSERT_TRUE(link.set_peer_link(false));

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class NetnsLink {
 public:
  /// The broker side's address on the link, and the peer's.
  static constexpr const char* kBrokerAddress = "192.0.2.1";
  static constexpr const char* kPeerAddress = "192.0.2.2";

  /// Makes the namespaces and the links between them, up.
  NetnsLink();
  /// Closes the peer's socket and deletes the namespaces.
  ~NetnsLink();
  NetnsLink(const NetnsLink&) = delete;
  NetnsLink& operator=(const NetnsLink&) = delete;

  /// Why namespaces cannot be made here (not root, no `ip`); empty when they can.
  const std::string& unavailable() const { return unavailable_; }
  /// What went wrong past that, while setting up the link; empty when it is ready.
  const std::string& failure() const { return failure_; }

  /// Runs `make` on a thread of its own inside the broker side and returns what it made:
  /// the sockets it opens, and the threads it starts, stay on that side. Throws when the
  /// thread cannot enter it.
  template <typename Make>
  auto on_broker_side(Make make) -> decltype(make()) {
    std::optional<decltype(make())> made;
    run_inside(broker_ns_, [&] { made.emplace(make()); });
    return std::move(*made);
  }

  /// Connects a socket made on the peer side to the broker side's `port`; false on failure.
  bool connect_peer(std::uint16_t port);
  /// Sends all of `bytes` from the peer's socket; false on failure.
  bool peer_send(std::string_view bytes);
  /// Takes the peer's end of its link down, or brings it up again.
  bool set_peer_link(bool up);
  /// A "TcpExt" counter of the broker side (e.g. "TCPKeepAlive", the keepalive probes its
  /// sockets sent); nothing when it cannot be read.
  std::optional<long long> broker_tcp_counter(std::string_view name);

 private:
  // Runs `job` on a new thread that has entered namespace `ns`, and waits for it.
  static void run_inside(const std::string& ns, const std::function<void()>& job);
  // Runs `ip` with `args`; records a failure and returns false when it fails.
  bool ip(const std::vector<std::string>& args);

  std::string ip_program_;
  std::string broker_ns_, switch_ns_, peer_ns_;
  std::vector<std::string> made_;  // the namespaces to delete
  std::string unavailable_, failure_;
  int peer_fd_ = -1;
};
