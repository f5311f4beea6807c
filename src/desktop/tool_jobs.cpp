#include "desktop/tool_jobs.h"

#include <exception>
#include <thread>

bool start_tool_job(BoundedPool* pool, std::function<void()> job) {
  try {
    if (pool != nullptr) return pool->try_start(std::move(job));
    std::thread([job = std::move(job)] {
      try {
        job();
      } catch (...) {
        // Nobody awaits the job: it reports by printing or not at all.
      }
    }).detach();
    return true;
  } catch (const std::exception&) {
    // No thread to be had (resource limits).
    return false;
  }
}
