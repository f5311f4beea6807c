#pragma once
#include <atomic>
#include <cstdint>
#include <limits>

/// The rows of an image being decoded that are final, shared between the decoder, which
/// publishes them in order, and readers that start on the top rows before the bottom ones are in.
class RowGate {
 public:
  /// The first `rows` rows are final.
  void publish(std::uint32_t rows) {
    rows_.store(rows, std::memory_order_release);
    rows_.notify_all();
  }
  /// The decode failed: every wait ends with false.
  void fail() { publish(kFailed); }

  /// Waits until the first `rows` rows are final; false when the decode failed.
  bool wait_for(std::uint32_t rows) const {
    for (;;) {
      const std::uint32_t v = rows_.load(std::memory_order_acquire);
      if (v == kFailed) return false;
      if (v >= rows) return true;
      rows_.wait(v, std::memory_order_acquire);
    }
  }

 private:
  static constexpr std::uint32_t kFailed = std::numeric_limits<std::uint32_t>::max();
  std::atomic<std::uint32_t> rows_{0};
};
