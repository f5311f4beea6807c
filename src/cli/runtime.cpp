#include "cli/runtime.h"

#include <exception>
#include <string>

#include "common/console.h"
#include "common/thread_name.h"

namespace {

// Runs the io_context until it stops. A completion that throws loses its own work only:
// the failure is written on the console and the worker goes on.
void run_worker(boost::asio::io_context& io) {
  name_this_thread("vistrel-io");
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      console_event(std::string("ERROR: a task failed: ") + e.what());
    } catch (...) {
      console_event("ERROR: a task failed");
    }
  }
}

}  // namespace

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
    for (unsigned i = 0; i < cpus; ++i) rt->workers.emplace_back([io = &rt->io] { run_worker(*io); });
    return rt;
  } catch (const std::exception& e) {
    return Result<std::unique_ptr<Runtime>>::failure(e.what());
  }
}
