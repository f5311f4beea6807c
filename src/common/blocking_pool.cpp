#include "common/blocking_pool.h"

#include <algorithm>

#include "common/console.h"
#include "common/status.h"
#include "common/thread_name.h"

BlockingPool::BlockingPool(std::size_t max_threads,
                           std::chrono::steady_clock::duration idle_timeout, std::string thread_name)
    : max_threads_(std::max<std::size_t>(1, max_threads)),
      idle_timeout_(idle_timeout),
      thread_name_(std::move(thread_name)) {}

BlockingPool::~BlockingPool() {
  std::deque<std::unique_ptr<Job>> dropped;
  std::list<std::thread> threads;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    wake_.notify_all();
    ended_.wait(lock, [this] { return running_.empty(); });
    threads.swap(finished_);
  }
  for (auto& t : threads) t.join();
  dropped.clear();  // handlers go before the services they may refer to
  shutdown();
  destroy();
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return running_.size();
}

std::size_t BlockingPool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

std::size_t BlockingPool::queued_count() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void BlockingPool::submit(std::unique_ptr<Job> job) {
  std::unique_lock lock(mutex_);
  if (stopping_) return;  // the job is dropped, as a stopped pool drops queued work
  queue_.push_back(std::move(job));
  join_finished(lock);
  // A new thread only when the jobs waiting outnumber the threads that wait for them.
  if (queue_.size() > idle_ && running_.size() < max_threads_) {
    auto self = running_.emplace(running_.end());
    *self = std::thread([this, self] { work(self); });
  }
  if (idle_ > 0) wake_.notify_one();
}

void BlockingPool::join_finished(std::unique_lock<std::mutex>& lock) {
  if (finished_.empty()) return;
  std::list<std::thread> done;
  done.swap(finished_);
  lock.unlock();
  for (auto& t : done) t.join();  // each has left `work` already, so this is quick
  lock.lock();
}

void BlockingPool::work(std::list<std::thread>::iterator self) {
  name_this_thread(thread_name_.c_str());
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) break;
    if (!queue_.empty()) {
      std::unique_ptr<Job> job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        job->run();
      } catch (...) {
        // A job's failure is its own: the thread goes on serving the pool.
        console_event("ERROR: a blocking job failed: " + current_exception_text());
      }
      job.reset();
      lock.lock();
      continue;
    }
    ++idle_;
    const bool woken =
        wake_.wait_for(lock, idle_timeout_, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (!woken) break;  // idle for the whole timeout
  }
  finished_.splice(finished_.end(), running_, self);
  if (stopping_) ended_.notify_all();
}
