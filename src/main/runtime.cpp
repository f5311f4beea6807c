#include "main/runtime.h"

#include <exception>

boost::asio::thread_pool& Runtime::blocking_pool() {
  std::call_once(blocking_once_, [this] { blocking_ = std::make_unique<boost::asio::thread_pool>(kBlockingPoolThreads); });
  return *blocking_;
}

Runtime::~Runtime() {
  work.reset();
  io.stop();
  for (auto& t : workers)
    if (t.joinable()) t.join();
  if (blocking_) {
    blocking_->stop();
    blocking_->join();
  }
}

Result<std::unique_ptr<Runtime>> build_runtime() {
  try {
    auto rt = std::make_unique<Runtime>();
    rt->work.emplace(rt->io.get_executor());
    const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cpus; ++i) rt->workers.emplace_back([io = &rt->io] { io->run(); });
    return rt;
  } catch (const std::exception& e) {
    return Result<std::unique_ptr<Runtime>>::failure(e.what());
  }
}
