#include "cli/runtime.h"

#include <exception>

Runtime::~Runtime() { net.stop(); }

Result<std::unique_ptr<Runtime>> build_runtime() {
  try {
    auto rt = std::make_unique<Runtime>();
    rt->net.start("vistrel-io");
    return rt;
  } catch (const std::exception& e) {
    return Result<std::unique_ptr<Runtime>>::failure(e.what());
  }
}
