#include "common/memory_budget.h"

#include <algorithm>

MemoryBudget::Share::~Share() {
  if (budget_ != nullptr) budget_->release(bytes_);
}

MemoryBudget::Share MemoryBudget::acquire(std::uint64_t bytes) {
  bytes = std::min(bytes, total_);
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  freed_.wait(lock, [&] { return ticket == serving_ && total_ - used_ >= bytes; });
  used_ += bytes;
  ++serving_;
  lock.unlock();
  freed_.notify_all();  // the next in line may fit too
  return Share(this, bytes);
}

std::uint64_t MemoryBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return used_;
}

void MemoryBudget::release(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
  }
  freed_.notify_all();
}
