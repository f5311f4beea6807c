#include "broker/inject_popups.h"

#include "images/data_url.h"
#include "images/png_meta.h"

std::optional<ChildWindows> read_child_windows(std::vector<nlohmann::json>& popups) {
  ChildWindows windows;
  std::size_t n = 0;
  for (nlohmann::json& element : popups) {
    ++n;
    if (!element.is_object()) continue;
    auto image = element.find("image");
    if (image == element.end() || !image->is_string()) continue;
    auto decoded = decode_data_url(image->get_ref<const std::string&>());
    if (!decoded) continue;

    const PngSize size = png_dimensions(decoded->bytes);
    nlohmann::json record = std::move(element);
    record.erase("image");
    record["w"] = size.w;
    record["h"] = size.h;
    record["kb"] = static_cast<std::uint64_t>(decoded->bytes.size() / 1024);
    windows.records.push_back(std::move(record));
    windows.images.push_back(ChildWindow{n, std::move(decoded->bytes)});
  }
  if (windows.images.empty()) return std::nullopt;
  return windows;
}
