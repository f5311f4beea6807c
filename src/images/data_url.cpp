#include "images/data_url.h"

#include "images/base64.h"

Result<DataUrl> decode_data_url(std::string_view url) {
  constexpr std::string_view kScheme = "data:";
  if (url.substr(0, kScheme.size()) != kScheme) return Result<DataUrl>::failure("Not a data URL");
  const std::string_view rest = url.substr(kScheme.size());
  const std::size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return Result<DataUrl>::failure("No comma in data URL");
  const std::string_view header = rest.substr(0, comma);
  auto bytes = base64_decode(rest.substr(comma + 1));
  if (!bytes) return Result<DataUrl>::failure("Base64 decode error: " + bytes.error());
  return DataUrl{std::string(header.substr(0, header.find(';'))), std::move(bytes).value()};
}
