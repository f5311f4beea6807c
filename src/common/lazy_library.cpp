#include "common/lazy_library.h"

#include <dlfcn.h>

bool LazyLibrary::open(std::string* error) {
  std::call_once(once_, [this] {
    handle_ = dlopen(soname_, RTLD_LAZY | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* why = dlerror();
      error_ = why ? why : std::string("cannot load ") + soname_;
    }
  });
  if (handle_ == nullptr && error != nullptr) *error = error_;
  return handle_ != nullptr;
}

void* LazyLibrary::find(const char* name) { return open() ? dlsym(handle_, name) : nullptr; }
