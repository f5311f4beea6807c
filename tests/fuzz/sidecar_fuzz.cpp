// Shot sidecars as recovery reads them at start: one PNG with the input as its sidecar,
// rebuilt into an entry that is then written as the routes and viewers get it.

#include <fstream>

#include "fuzz_support.h"
#include "images/png_codec.h"
#include "store/app_state.h"
#include "store/entry_json.h"
#include "store/recovery.h"

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A data directory with the channel "c" holding shot.png; created once.
const fs::path& data_dir() {
  static const fs::path dir = [] {
    ::unsetenv("VISTREL_MAX_SHOTS");
    const fs::path made = fuzz_scratch_home() / "data";
    fs::create_directories(made / "c");
    const unsigned char pixels[2 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255,
                                             0, 0, 255, 255, 9, 9, 9, 128};
    Result<std::string> png = encode_png(PixelView{pixels, 2, 2, 4, 8});
    FUZZ_CHECK(png.ok());
    write_file(made / "c" / "shot.png", *png);
    return made;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  write_file(data_dir() / "c" / "shot.json", fuzz_text(data, size));
  std::shared_ptr<AppState> state = AppState::create(data_dir());
  recover_channels(*state);
  for (const Entry& entry : state->list_entries("c")) {
    (void)entry_json_text(entry);
    (void)entry_to_record_json(entry);
  }
  return 0;
}
