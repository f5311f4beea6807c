#pragma once
// How many connections the broker holds open at once. Each costs a descriptor, and a
// broker out of descriptors can neither accept nor open a file, so the connections are
// capped below the process's descriptor limit, which start-up first raises as far as the
// system allows.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

/// Most connections held open whatever the descriptor limit allows.
inline constexpr std::size_t MAX_OPEN_CONNECTIONS = 10'000;
/// Fewest descriptors kept free of connections for files, pipes and child processes.
inline constexpr std::size_t RESERVED_DESCRIPTORS = 64;

/// Raises the soft limit on open descriptors to the hard limit. Returns the soft limit in
/// force afterwards (0 when it cannot be read).
std::uint64_t raise_descriptor_limit();

/// The soft limit on open descriptors (0 when it cannot be read).
std::uint64_t descriptor_limit();

/// The cap on open connections under a descriptor limit: a tenth of the descriptors, and at
/// least RESERVED_DESCRIPTORS, stay free; at most MAX_OPEN_CONNECTIONS; at least 1.
std::size_t connection_cap(std::uint64_t descriptors);

/// The open connections, counted against a cap. Shared by the accept loop and every
/// connection, WebSocket sessions included, until the last of them ends.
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
    std::shared_ptr<ConnectionCount> count_;
  };

  /// Counts a connection just accepted.
  Slot take() { return Slot(shared_from_this()); }
  /// Whether the cap is reached.
  bool full() const { return open() >= cap_; }
  std::size_t open() const { return open_.load(std::memory_order_relaxed); }
  std::size_t cap() const { return cap_; }

 private:
  const std::size_t cap_;
  std::atomic<std::size_t> open_{0};
};
