#include "cli/runtime.h"

#include <exception>

Runtime::~Runtime() {
  work.reset();
  io.stop();
  for (auto& t : workers)
    if (t.joinable()) t.join();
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
