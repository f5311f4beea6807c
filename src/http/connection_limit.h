#pragma once
// How many connections the broker holds open at once. Each costs a descriptor, and a
// broker out of descriptors can neither accept nor open a file, so the connections are
// capped below the process's descriptor limit, which start-up first raises as far as the
// system allows. Viewer sessions are counted apart from requests: a session stays open
// for as long as its viewer watches, so sessions alone could otherwise fill every slot.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

/// Most connections held open whatever the descriptor limit allows.
inline constexpr std::size_t MAX_OPEN_CONNECTIONS = 10'000;
/// Fewest descriptors kept free of connections for files, pipes and child processes.
inline constexpr std::size_t RESERVED_DESCRIPTORS = 64;
/// The share of the connections kept for viewer sessions: one in this many.
inline constexpr std::size_t VIEWER_SESSION_SHARE = 4;
/// How long a request head may take from its first byte to its end. A client sends its
/// head at once; one that stalls halfway only holds a connection.
inline constexpr std::chrono::seconds HEAD_TIMEOUT{5};
/// How long a request body may go without a byte arriving: as with a head, a client that
/// stalls only holds a connection.
inline constexpr std::chrono::seconds BODY_STALL_TIMEOUT{10};
/// How long reading a request body may take in all.
inline constexpr std::chrono::seconds BODY_TIMEOUT{300};

/// Raises the soft limit on open descriptors to the hard limit. Returns the soft limit in
/// force afterwards (0 when it cannot be read).
std::uint64_t raise_descriptor_limit();

/// The soft limit on open descriptors (0 when it cannot be read).
std::uint64_t descriptor_limit();

/// The cap on open connections under a descriptor limit: a tenth of the descriptors, and at
/// least RESERVED_DESCRIPTORS, stay free; at most MAX_OPEN_CONNECTIONS; at least 1.
std::size_t connection_cap(std::uint64_t descriptors);

/// The limits of one server's connections.
struct ConnectionLimits {
  /// Connections that read and answer requests (or wait for the next one).
  std::size_t requests = 0;
  /// Upgraded WebSocket viewer sessions; an upgrade beyond it is refused.
  std::size_t sessions = 0;
  /// How long a request head may take once its first byte has arrived.
  std::chrono::milliseconds head_timeout = HEAD_TIMEOUT;
  /// How long a request body may wait for its next byte, and take in all.
  std::chrono::milliseconds body_stall_timeout = BODY_STALL_TIMEOUT;
  std::chrono::milliseconds body_timeout = BODY_TIMEOUT;
};

/// The connection cap under a descriptor limit, shared out: a VIEWER_SESSION_SHARE-th to
/// viewer sessions, the rest to requests, each at least 1.
ConnectionLimits connection_limits(std::uint64_t descriptors);

/// The open connections of one kind, counted against a cap. Shared by the accept loop and
/// every connection until the last of them ends.
class ConnectionCount : public std::enable_shared_from_this<ConnectionCount> {
 public:
  explicit ConnectionCount(std::size_t cap) : cap_(cap) {}

  /// One open connection: counted while the slot lives.
  class Slot {
   public:
    Slot() = default;
    explicit Slot(std::shared_ptr<ConnectionCount> count);
    Slot(Slot&& other) noexcept = default;
    Slot& operator=(Slot&& other) noexcept;
    ~Slot() { reset(); }
    void reset();

   private:
    friend class ConnectionCount;
    struct Counted {};
    // A slot whose count was already added.
    Slot(std::shared_ptr<ConnectionCount> count, Counted) : count_(std::move(count)) {}
    std::shared_ptr<ConnectionCount> count_;
  };

  /// Counts a connection just accepted, whatever the cap (the accept loop waits for room).
  Slot take() { return Slot(shared_from_this()); }
  /// Counts a connection when the cap leaves room for it; nothing at the cap.
  std::optional<Slot> try_take();
  /// Whether the cap is reached.
  bool full() const { return open() >= cap_; }
  std::size_t open() const { return open_.load(std::memory_order_relaxed); }
  std::size_t cap() const { return cap_; }

 private:
  const std::size_t cap_;
  std::atomic<std::size_t> open_{0};
};
