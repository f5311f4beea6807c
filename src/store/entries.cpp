#include "store/entries.h"

#include "store/paths.h"

namespace fs = std::filesystem;

Result<DirHandle> open_channel_dir(const fs::path& data_dir, const std::string& channel, bool create) {
  Result<DirHandle> root = DirHandle::open(data_dir);
  if (!root) return root.status();
  return root->open_child(channel, create);
}

fs::path sidecar_path(const fs::path& png_path) {
  fs::path p = png_path;
  p.replace_extension("json");
  return p;
}

void delete_entry_files(const DirHandle& dir, const Entry& entry) {
  auto remove = [&dir](const std::string& name) {
    if (is_safe_component(name)) dir.remove_file(name);
  };
  remove(entry.filename);
  remove(sidecar_path(entry.filename).string());
  if (entry.full) remove(*entry.full);
  if (entry.popups && entry.popups->is_array()) {
    for (const auto& popup : *entry.popups) {
      if (!popup.is_object()) continue;
      auto it = popup.find("filename");
      if (it != popup.end() && it->is_string()) remove(it->get_ref<const std::string&>());
    }
  }
}
