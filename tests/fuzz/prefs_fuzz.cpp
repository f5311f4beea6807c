// `.prefs.json` as the broker reads it at start: parsed, and what parses is written back
// in the file form and reads the same again.

#include "fuzz_support.h"
#include "store/prefs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<AppPrefs> prefs = parse_prefs(fuzz_text(data, size));
  if (!prefs) return 0;
  std::optional<AppPrefs> again = parse_prefs(prefs_file_text(*prefs));
  FUZZ_CHECK(again && *again == *prefs);
  return 0;
}
