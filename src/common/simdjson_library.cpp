#include "common/simdjson_library.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

#include <simdjson.h>

#include "common/lazy_library.h"
#include "common/simdjson_tables.h"

static_assert(simdjson::error_code::NUM_ERROR_CODES == SIMDJSON_ERROR_CODE_COUNT);
static_assert(sizeof(simdjson::internal::error_code_info) == 16);

namespace {

LazyLibrary& library() {
  static LazyLibrary simdjson(VISTREL_SIMDJSON_SONAME);
  return simdjson;
}

// Opens the library and copies its tables, each checked to be the size this executable was
// built for; empty, or the reason it failed.
std::string open_and_copy_tables() {
  std::string error;
  if (!library().open(&error)) return error;
  for (const SimdjsonTable& t : simdjson_tables()) {
    void* found = library().required(t.symbol);
    Dl_info info;
    void* entry = nullptr;
    if (dladdr1(found, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr ||
        static_cast<const ElfW(Sym)*>(entry)->st_size != t.size) {
      return std::string("table ") + t.symbol + " of " VISTREL_SIMDJSON_SONAME " is not as built";
    }
    std::memcpy(t.storage, found, t.size);
  }
  return {};
}

const std::string& load_error() {
  static const std::string error = open_and_copy_tables();
  return error;
}

// The library's function `name`, once its tables are in place.
template <typename F>
F library_function(const char* name) {
  if (!load_error().empty()) missing_library(load_error());
  return reinterpret_cast<F>(library().required(name));
}

}  // namespace

bool load_simdjson(std::string* error) {
  if (!load_error().empty() && error != nullptr) *error = load_error();
  return load_error().empty();
}

// The mangled names are those of the functions defined here.
namespace simdjson {

internal::atomic_ptr<const implementation>& get_active_implementation() {
  static const auto forward = library_function<decltype(&get_active_implementation)>(
      "_ZN8simdjson25get_active_implementationEv");
  return forward();
}

namespace internal {

double from_chars(const char* first) noexcept {
  static const auto forward = library_function<double (*)(const char*) noexcept>("_ZN8simdjson8internal10from_charsEPKc");
  return forward(first);
}

double from_chars(const char* first, const char* end) noexcept {
  static const auto forward =
      library_function<double (*)(const char*, const char*) noexcept>("_ZN8simdjson8internal10from_charsEPKcS2_");
  return forward(first, end);
}

}  // namespace internal
}  // namespace simdjson
