#pragma once
// The tessaril workspace layout as `kevo-cli tessaril workspace get` prints it, and the
// walks the webview opener makes over it. A node is {"type":"leaf","id":...} or
// {"type":"split","id":...,"first":...,"second":...}; anything else is tolerated.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

/// Bounds of a split ratio handed to the workspace tool.
inline constexpr double SPLIT_RATIO_MIN = 0.1;
inline constexpr double SPLIT_RATIO_MAX = 0.9;

/// The layout's root: the document's "root" member when it has one, else the document.
const nlohmann::json& layout_root(const nlohmann::json& layout);

/// Whether `node` is an object whose "type" is "leaf".
bool is_leaf_node(const nlohmann::json& node);

/// The leaf the webview goes into: a leaf gives its string id; a split gives the answer
/// of its "second" child, else of its "first" (so the last leaf in layout order wins).
std::optional<std::string> find_leaf_pane(const nlohmann::json& node);
/// The same for a child that may be absent (`node` null).
std::optional<std::string> find_leaf_pane_in(const nlohmann::json* node);

/// Which child of a split a leaf is.
struct ParentSplit {
  std::string split_id;
  std::string side;  ///< "first" or "second"
};

/// The split whose direct child is the leaf `leaf_id`, searched depth first ("first"
/// before "second"). The first such child ends the search: nothing when that split has
/// no string id.
std::optional<ParentSplit> find_parent_split(const nlohmann::json& node, const std::string& leaf_id);

/// `r` raised to at least 0.1 and lowered to at most 0.9; not a number gives 0.1.
double clamp_split_ratio(double r);

/// The shortest decimal text that reads back as `r` ("0.8").
std::string ratio_text(double r);
