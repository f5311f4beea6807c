#include "main/entry.h"

#include <cstdio>

int run_process(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::fputs("kevo-vistrel: not built yet\n", stderr);
  return 1;
}
