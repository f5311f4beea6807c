// Claude Code's settings.json as the installer finds it: read by our JSON reader, then
// the hook registered into it through the real file. A registration that reports success
// leaves a file that reads as JSON and is found registered on the next run.

#include <fstream>
#include <sstream>

#include "fuzz_support.h"
#include "cli/installer.h"
#include "cli/json_reader.h"

namespace {

namespace fs = std::filesystem;

const fs::path& settings_path() {
  static const fs::path path = [] {
    silence_stdout();
    fs::create_directories(fuzz_scratch_home() / ".claude");
    return fuzz_scratch_home() / ".claude" / "settings.json";
  }();
  return path;
}

// The installer prints one line per run; its warnings go nowhere while it runs here.
Status install_quietly() {
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, STDERR_FILENO);
  Status status = install_read_hook();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(null);
  ::close(saved);
  return status;
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz_text(data, size);
  (void)parse_json_text(text);
  {
    std::ofstream out(settings_path(), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  if (!install_quietly().ok()) return 0;
  FUZZ_CHECK(parse_json_text(file_text(settings_path())).ok());
  FUZZ_CHECK(install_quietly().ok());
  return 0;
}
