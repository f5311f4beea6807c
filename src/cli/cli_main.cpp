#include "cli/cli_main.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/os_error.h"
#include "images/png_resize.h"
#include "cli/cli_parse.h"
#include "cli/commands.h"
#include "cli/completions.h"
#include "cli/runtime.h"

namespace {

std::string shell_name(Shell shell) {
  switch (shell) {
    case Shell::Bash: return "bash";
    case Shell::Elvish: return "elvish";
    case Shell::Fish: return "fish";
    case Shell::PowerShell: return "powershell";
    case Shell::Zsh: return "zsh";
  }
  return "bash";
}

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

int run_completions(const CompletionsArgs& args) {
  const std::string script = completion_script(shell_name(args.shell));
  const bool written = std::fwrite(script.data(), 1, script.size(), stdout) == script.size();
  const int write_errno = errno;
  if (!written || std::fflush(stdout) != 0) {
    const int code = written ? errno : write_errno;
    std::fprintf(stderr, "failed to write completion file: %s\n", os_error_text(code).c_str());
    return 101;
  }
  return 0;
}

int run_serve_command(const ServeArgs& args) {
  // Only the broker needs worker threads. The image library starts first, while this is the
  // only thread, so that it can skip loading format modules we never use.
  init_image_library();
  auto runtime = build_runtime();
  if (!runtime) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", runtime.error().c_str());
    return 101;
  }
  return run_serve(args, **runtime);
}

int dispatch_command(const CliCommand& command) {
  return std::visit(Overload{
                        [](const ServeArgs& a) { return run_serve_command(a); },
                        [](const InjectArgs& a) { return cmd_inject(a); },
                        [](const OpenArgs& a) { return cmd_open(a); },
                        [](const PasteArgs& a) { return cmd_paste(a); },
                        [](const ResizeArgs& a) { return cmd_resize(a); },
                        [](const HealthArgs& a) { return cmd_health(a); },
                        [](const ViewersArgs& a) { return cmd_viewers(a); },
                        [](const ChannelsArgs& a) { return cmd_channels(a); },
                        [](const InstallArgs& a) { return cmd_install(a); },
                        [](const CompletionsArgs& a) { return run_completions(a); },
                    },
                    command);
}

int cli_main(int argc, char** argv) {
  auto parsed = parse_cli(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  return dispatch_command(std::get<CliCommand>(parsed));
}
