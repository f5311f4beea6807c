#include "desktop/workspace_layout.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

using json = nlohmann::json;

json leaf(const char* id) { return {{"type", "leaf"}, {"id", id}}; }
json split(json id, json first, json second) {
  return {{"type", "split"}, {"id", std::move(id)}, {"first", std::move(first)}, {"second", std::move(second)}};
}

TEST(WorkspaceLayout, RootIsTheRootMemberElseTheDocument) {
  const json wrapped{{"root", leaf("L1")}, {"version", 2}};
  EXPECT_EQ(layout_root(wrapped), leaf("L1"));
  EXPECT_EQ(layout_root(leaf("L2")), leaf("L2"));
  EXPECT_TRUE(layout_root(json()).is_null());
}

TEST(WorkspaceLayout, LeafPaneIsTheLastLeafInLayoutOrder) {
  const struct {
    const char* name;
    json node;
    std::optional<std::string> leaf;
  } cases[] = {
      {"single leaf", leaf("L1"), "L1"},
      {"second wins", split("S", leaf("A"), leaf("B")), "B"},
      {"nested second", split("S", leaf("A"), split("T", leaf("B"), leaf("C"))), "C"},
      {"second without a leaf falls back to first", split("S", leaf("A"), json{{"type", "tabs"}}), "A"},
      {"absent second", json{{"type", "split"}, {"id", "S"}, {"first", leaf("A")}}, "A"},
      {"leaf id not a string", json{{"type", "leaf"}, {"id", 7}}, std::nullopt},
      {"unknown type", json{{"type", "grid"}, {"id", "G"}}, std::nullopt},
      {"null", json(), std::nullopt},
      {"not an object", json::array({1, 2}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_leaf_pane(c.node), c.leaf) << c.name;
  EXPECT_EQ(find_leaf_pane_in(nullptr), std::nullopt);
}

TEST(WorkspaceLayout, ParentSplitNamesTheSideOfTheLeaf) {
  const struct {
    const char* name;
    json node;
    const char* leaf;
    std::optional<std::string> split_id;
    std::string side;
  } cases[] = {
      {"second child", split("S", leaf("A"), leaf("B")), "B", "S", "second"},
      {"first child", split("S", leaf("A"), leaf("B")), "A", "S", "first"},
      {"nested", split("S", leaf("A"), split("T", leaf("B"), leaf("C"))), "C", "T", "second"},
      {"split without a string id", split(9, leaf("A"), leaf("B")), "B", std::nullopt, ""},
      // The first match ends the search, even when its split has no usable id.
      {"first match wins", split("S", split(json(), leaf("X"), leaf("Y")), split("T", leaf("X"), leaf("Z"))),
       "X", std::nullopt, ""},
      {"no such leaf", split("S", leaf("A"), leaf("B")), "Q", std::nullopt, ""},
      {"root is a leaf", leaf("A"), "A", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto found = find_parent_split(c.node, c.leaf);
    ASSERT_EQ(found.has_value(), c.split_id.has_value()) << c.name;
    if (!found) continue;
    EXPECT_EQ(found->split_id, *c.split_id) << c.name;
    EXPECT_EQ(found->side, c.side) << c.name;
  }
}

TEST(WorkspaceLayout, RatiosAreClampedAndWrittenShortest) {
  const struct {
    double in;
    const char* text;
  } cases[] = {{1.0 - 0.2, "0.8"}, {1.0 - 0.35, "0.65"}, {1.0 - 0.95, "0.1"}, {0.95, "0.9"},
               {0.2, "0.2"},       {-3.0, "0.1"},        {NAN, "0.1"},        {5.0, "0.9"}};
  for (const auto& c : cases) EXPECT_EQ(ratio_text(clamp_split_ratio(c.in)), c.text) << c.in;
}

}  // namespace
