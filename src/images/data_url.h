#pragma once
#include <string>
#include <string_view>

#include "common/status.h"

/// The payload of a "data:" URL.
struct DataUrl {
  std::string media_type;  ///< text before the first ";" of the header, unvalidated, maybe empty
  std::string bytes;
};

/// Splits "data:{header},{base64}" and decodes the base64 part (the ";base64" marker is not
/// looked at). Errors: "Not a data URL", "No comma in data URL", "Base64 decode error: {e}".
Result<DataUrl> decode_data_url(std::string_view url);
