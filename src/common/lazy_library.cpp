#include "common/lazy_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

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

void* LazyLibrary::required(const char* name) {
  std::string why;
  if (!open(&why)) missing_library(why);
  void* found = dlsym(handle_, name);
  if (found == nullptr) missing_library(std::string("missing ") + name + " in " + soname_);
  return found;
}

void missing_library(const std::string& reason) {
  std::fprintf(stderr, "kevo-vistrel: %s\n", reason.c_str());
  std::abort();
}
