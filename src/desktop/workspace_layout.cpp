#include "desktop/workspace_layout.h"

#include <charconv>
#include <cmath>

using json = nlohmann::json;

namespace {

/// `node[key]` when `node` is an object holding it.
const json* member(const json& node, const char* key) {
  if (!node.is_object()) return nullptr;
  auto it = node.find(key);
  return it == node.end() ? nullptr : &*it;
}

bool has_type(const json& node, const char* type) {
  const json* t = member(node, "type");
  return t && t->is_string() && t->get_ref<const std::string&>() == type;
}

std::optional<std::string> string_id(const json& node) {
  const json* id = member(node, "id");
  if (!id || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

}  // namespace

const json& layout_root(const json& layout) {
  const json* root = member(layout, "root");
  return root ? *root : layout;
}

bool is_leaf_node(const json& node) { return has_type(node, "leaf"); }

std::optional<std::string> find_leaf_pane(const json& node) {
  if (has_type(node, "leaf")) return string_id(node);
  if (has_type(node, "split")) {
    if (auto found = find_leaf_pane_in(member(node, "second"))) return found;
    return find_leaf_pane_in(member(node, "first"));
  }
  return std::nullopt;
}

std::optional<std::string> find_leaf_pane_in(const json* node) {
  if (node == nullptr) return std::nullopt;
  return find_leaf_pane(*node);
}

namespace {

// Nothing found below `node` (keep looking), found, or found a leaf whose split has no
// usable id (stop with nothing).
struct SplitSearch {
  bool stop = false;
  std::optional<ParentSplit> found;
};

SplitSearch search_parent_split(const json& node, const std::string& leaf_id) {
  if (!has_type(node, "split")) return {};
  for (const char* side : {"first", "second"}) {
    const json* child = member(node, side);
    if (child == nullptr) continue;
    if (has_type(*child, "leaf") && string_id(*child) == leaf_id) {
      auto split_id = string_id(node);
      if (!split_id) return {true, std::nullopt};
      return {true, ParentSplit{*split_id, side}};
    }
    SplitSearch below = search_parent_split(*child, leaf_id);
    if (below.stop) return below;
  }
  return {};
}

}  // namespace

std::optional<ParentSplit> find_parent_split(const json& node, const std::string& leaf_id) {
  return search_parent_split(node, leaf_id).found;
}

double clamp_split_ratio(double r) {
  if (std::isnan(r)) return SPLIT_RATIO_MIN;
  if (r < SPLIT_RATIO_MIN) return SPLIT_RATIO_MIN;
  if (r > SPLIT_RATIO_MAX) return SPLIT_RATIO_MAX;
  return r;
}

std::string ratio_text(double r) {
  char text[64];
  auto done = std::to_chars(text, text + sizeof text, r);
  return std::string(text, done.ptr);
}
