#include "common/thread_name.h"

#include <pthread.h>

#include <cstring>

void name_this_thread(const char* name) {
  // pthread_setname_np refuses a name past the limit rather than cutting it.
  char kept[16] = {};
  std::strncpy(kept, name, sizeof kept - 1);
  ::pthread_setname_np(::pthread_self(), kept);
}
