#pragma once
// A bound on the request bodies all connections of a server hold in memory at once. A
// client may send up to MAX_BODY_BYTES and then stall or never finish, so without a
// bound on their sum a few thousand connections could hold more memory than the machine
// has. A body's share covers what its buffer has committed, not what its head announces:
// it grows, step by step as the bytes arrive (never past twice what has arrived and a first
// step, see RequestBody), before the buffer does, and a head that sends nothing holds
// nothing. A buffer touches no memory past what it has committed, so the shares bound the
// memory the bodies occupy. A body that finds too little left is refused with 503 rather
// than made to wait, so no connection holds memory on another's account.

#include <atomic>
#include <cstdint>
#include <utility>
#include <optional>

/// Most bytes of request bodies held at once by one server: room for five bodies of the
/// largest size allowed (a buffer never commits more than it and its padding, in pages).
inline constexpr std::uint64_t HELD_BODIES_BUDGET = 256ull << 20;

class BodyBudget {
 public:
  explicit BodyBudget(std::uint64_t total) : total_(total) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  /// The bytes one body has taken; given back when the share goes.
  class Share {
   public:
    Share() = default;
    Share(Share&& other) noexcept;
    Share& operator=(Share&& other) noexcept;
    ~Share() { reset(); }

    /// Takes more so that the share holds at least `bytes`; false, taking nothing, when the
    /// budget has too little left.
    bool cover(std::uint64_t bytes);
    /// Gives everything back.
    void reset();
    std::uint64_t bytes() const { return bytes_; }

   private:
    friend class BodyBudget;
    explicit Share(BodyBudget* budget) : budget_(budget) {}
    BodyBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
  };

  /// An empty share of this budget, to be grown with Share::cover. The budget must outlive it.
  Share share() { return Share(this); }

  std::uint64_t in_use() const { return used_.load(std::memory_order_relaxed); }
  std::uint64_t total() const { return total_; }

 private:
  bool take(std::uint64_t bytes);
  void give_back(std::uint64_t bytes);

  const std::uint64_t total_;
  std::atomic<std::uint64_t> used_{0};
};
