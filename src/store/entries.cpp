#include "store/entries.h"

#include <unistd.h>

#include "store/paths.h"

namespace fs = std::filesystem;

namespace {

// Removes a file (never a directory); errors are ignored.
void remove_quietly(const fs::path& p) { ::unlink(p.c_str()); }

}  // namespace

fs::path sidecar_path(const fs::path& png_path) {
  fs::path p = png_path;
  p.replace_extension("json");
  return p;
}

void delete_entry_files(const Entry& entry) {
  fs::path png(entry.path);
  remove_quietly(png);
  remove_quietly(sidecar_path(png));
  fs::path dir = png.parent_path();
  if (entry.full && is_safe_component(*entry.full)) remove_quietly(dir / *entry.full);
  if (entry.popups && entry.popups->is_array()) {
    for (const auto& popup : *entry.popups) {
      if (!popup.is_object()) continue;
      auto it = popup.find("filename");
      if (it == popup.end() || !it->is_string()) continue;
      const auto& name = it->get_ref<const std::string&>();
      if (is_safe_component(name)) remove_quietly(dir / name);
    }
  }
}

