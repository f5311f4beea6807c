#pragma once
// A bound on the memory that some kind of job holds at once (large image decodes): each
// job takes a share before it starts and gives it back when done, and waits while the
// shares already taken leave too little. Jobs wait on blocking-pool threads, never on the
// network threads.

#include <condition_variable>
#include <cstdint>
#include <mutex>

class MemoryBudget {
 public:
  /// A budget of `bytes` in all.
  explicit MemoryBudget(std::uint64_t bytes) : total_(bytes) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  /// A share taken from the budget, given back with the object.
  class Share {
   public:
    Share(Share&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
      other.budget_ = nullptr;
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    Share& operator=(Share&&) = delete;
    ~Share();
    std::uint64_t bytes() const { return bytes_; }

   private:
    friend class MemoryBudget;
    Share(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    MemoryBudget* budget_;
    std::uint64_t bytes_;
  };

  /// Waits until `bytes` fit beside the shares taken, then takes them. Shares are granted
  /// in the order they were asked for, so a large one is never starved by small ones. A
  /// share larger than the whole budget is granted once nothing else is taken.
  Share acquire(std::uint64_t bytes);

  /// Bytes taken now.
  std::uint64_t in_use() const;
  std::uint64_t total() const { return total_; }

 private:
  void release(std::uint64_t bytes);

  const std::uint64_t total_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t used_ = 0;
  std::uint64_t next_ticket_ = 0;  // handed to the next caller of acquire
  std::uint64_t serving_ = 0;      // the ticket whose turn it is
};
