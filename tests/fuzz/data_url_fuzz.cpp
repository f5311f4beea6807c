// Data URLs and the base64 inside them: decoded, and what decodes is encoded back the same.

#include "fuzz_support.h"
#include "images/base64.h"
#include "images/data_url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz_text(data, size);
  Result<DataUrl> url = decode_data_url(text);
  if (!url) FUZZ_CHECK(!url.error().empty());
  Result<std::string> bytes = base64_decode(text);
  if (bytes) {
    // Strict base64 has exactly one spelling per byte string.
    FUZZ_CHECK(base64_encode(*bytes) == text);
  }
  Result<std::string> again = base64_decode(base64_encode(text));
  FUZZ_CHECK(again && *again == text);
  return 0;
}
