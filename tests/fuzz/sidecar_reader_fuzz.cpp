// The sidecar reader's shortcut for flat sidecars against the JSON readers alone: on every
// text the two give the same members.

#include "fuzz_support.h"
#include "store/sidecar_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz_text(data, size));
  FUZZ_CHECK(read_sidecar_fields(text) == read_sidecar_fields_in_full(text));
  return 0;
}
