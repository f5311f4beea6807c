#include "cli/entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "images/vips_library.h"
#include "cli/cli_main.h"

namespace {

/// Descriptors 0, 1 and 2 always refer to something: a closed one becomes /dev/null, so that
/// no file the process opens later takes its number.
void ensure_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

}  // namespace

int run_process(int argc, char** argv) {
  ensure_standard_descriptors();
  std::signal(SIGPIPE, SIG_IGN);
  skip_vips_modules();  // while this is the only thread

  const int status = cli_main(argc, argv);
  std::fflush(stdout);
  return status;
}
