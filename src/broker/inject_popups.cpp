#include "broker/inject_popups.h"

#include <system_error>

#include "common/whole_file.h"
#include "images/data_url.h"
#include "images/png_meta.h"
#include "store/shot_names.h"

namespace fs = std::filesystem;

std::optional<nlohmann::json> store_child_windows(const std::vector<nlohmann::json>& popups,
                                                  const fs::path& channel_dir,
                                                  const std::string& shot_name) {
  const std::string stem = shot_stem(shot_name);
  std::error_code ec;
  fs::create_directories(channel_dir, ec);

  nlohmann::json records = nlohmann::json::array();
  std::size_t n = 0;
  for (const nlohmann::json& element : popups) {
    ++n;
    if (!element.is_object()) continue;
    auto image = element.find("image");
    if (image == element.end() || !image->is_string()) continue;
    auto decoded = decode_data_url(image->get_ref<const std::string&>());
    if (!decoded) continue;

    const std::string& bytes = decoded->bytes;
    std::string filename = stem + "__popup" + std::to_string(n) + ".png";
    // A failed write keeps the record: it names a file that is simply missing.
    (void)write_whole_file(channel_dir / filename, bytes);
    PngSize size = png_dimensions(bytes);

    nlohmann::json record = element;
    record.erase("image");
    record["filename"] = std::move(filename);
    record["w"] = size.w;
    record["h"] = size.h;
    record["kb"] = static_cast<std::uint64_t>(bytes.size() / 1024);
    records.push_back(std::move(record));
  }
  if (records.empty()) return std::nullopt;
  return records;
}
