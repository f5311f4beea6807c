#include "cli/cli_main.h"


#include <cerrno>
#include <cstdio>
#include <string>

#include "common/inherited_descriptors.h"
#include "common/memory_return.h"
#include "cli/cli_parse.h"
#include "cli/cli_values.h"
#include "cli/cmd_lines.h"
#include "cli/command_table.h"
#include "cli/commands.h"
#include "cli/completions.h"

namespace {

/// Writes all of `data` to standard output and flushes it.
Status write_stdout(std::string_view data) {
  if (std::fwrite(data.data(), 1, data.size(), stdout) != data.size()) return Status::FromErrno(errno);
  if (std::fflush(stdout) != 0) return Status::FromErrno(errno);
  return Status::OK();
}

}  // namespace

int run_completions(const CompletionsArgs& args) {
  const Status written = write_stdout(completion_script(shell_name(args.shell)));
  if (!written.ok()) {
    std::fprintf(stderr, "failed to write completion file: %s\n", written.message().c_str());
    return EXIT_UNRECOVERABLE;
  }
  return EXIT_OK;
}

int run_serve_command(const ServeArgs& args) {
  // The broker runs on after whoever started it: it keeps none of their descriptors. First,
  // while nothing else is open and this is the only thread.
  close_inherited_descriptors();
  // Only the broker needs worker threads. Before the workers start, so that they share the
  // bounded arenas.
  bound_allocator(BROKER_MALLOC_ARENAS, BROKER_MMAP_THRESHOLD);
  return run_serve(args);
}

int dispatch_command(const CliCommand& command) {
  const CommandSpec* spec = cli_definition().find_runner(command);
  return spec != nullptr ? spec->run(command) : EXIT_FAILURE;
}

int cli_main(int argc, char** argv) {
  auto parsed = parse_cli(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  return dispatch_command(std::get<CliCommand>(parsed));
}
