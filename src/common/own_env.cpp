#include "common/own_env.h"

#include <cstdlib>
#include <string>
#include <string_view>

extern char** environ;

namespace {

// Written only while the process has one thread; read by any thread afterwards.
std::vector<std::string>& own_entries() {
  static std::vector<std::string> entries;
  return entries;
}

}  // namespace

void set_own_env(const char* name, const char* value) {
  if (std::getenv(name) != nullptr) return;
  if (::setenv(name, value, 1) == 0) own_entries().push_back(std::string(name) + "=");
}

std::vector<char*> child_environment() {
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool own = false;
    for (const std::string& prefix : own_entries()) own = own || text.starts_with(prefix);
    if (!own) env.push_back(*entry);
  }
  env.push_back(nullptr);
  return env;
}
