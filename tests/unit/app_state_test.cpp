#include "store/app_state.h"

#include <gtest/gtest.h>

#include "common/whole_file.h"
#include "store/prefs.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class AppStateTest : public ::testing::Test {
 protected:
  TempDir home_;
  ScopedEnv env_{"HOME", home_.path().string()};
  TempDir root_;
};

TEST_F(AppStateTest, CreateBuildsDirectoryResolvesItAndDropsLegacyFile) {
  fs::path dir = root_.path() / "a" / "b";
  auto state = AppState::create(dir / ".." / "b");
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(state->data_dir(), fs::canonical(dir));

  ASSERT_TRUE(write_whole_file(dir / ".canvas-prefs.json", "{}").ok());
  ASSERT_TRUE(write_whole_file(dir / ".prefs.json", R"({"max_shots":7,"read_hook":false})").ok());
  state = AppState::create(dir);
  EXPECT_FALSE(fs::exists(dir / ".canvas-prefs.json"));
  EXPECT_EQ(state->get_prefs().max_shots, 7u);
  EXPECT_TRUE(state->channel_names().empty());
  EXPECT_EQ(state->entry_events().receiver_count(), 0u);
}

TEST_F(AppStateTest, CreateKeepsMarkerInStepWithLoadedPrefs) {
  fs::path marker = home_.path() / ".claude/hooks/.vistrel-read-hook-off";
  fs::create_directories(marker.parent_path());
  fs::path dir = root_.path() / "data";
  fs::create_directories(dir);

  ASSERT_TRUE(write_whole_file(dir / ".prefs.json", R"({"read_hook":false})").ok());
  AppState::create(dir);
  EXPECT_EQ(read_whole_file(marker), std::string(READ_HOOK_MARKER_CONTENT));

  // A file that fails to load means defaults, so read_hook is true and the marker goes.
  ASSERT_TRUE(write_whole_file(dir / ".prefs.json", R"({"read_hook":false,"read_hook":false})").ok());
  AppState::create(dir);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(AppStateTest, SetPrefsReplacesWholeValue) {
  auto state = AppState::create(root_.path());
  AppPrefs p{"zov", false, 10, 1, false, 40, false};
  state->set_prefs(p);
  EXPECT_EQ(state->get_prefs(), p);
}

TEST_F(AppStateTest, ViewersForListsChannelThenAll) {
  auto state = AppState::create(root_.path());
  state->register_viewer("_all", 1, Viewer{"zov", "s1", true});
  state->register_viewer("_all", 2, Viewer{"browser", std::nullopt, false});
  state->register_viewer("c", 3, Viewer{"webview", std::nullopt, true});

  auto surfaces = [&](const std::string& channel) {
    std::vector<std::string> out;
    for (const auto& v : state->viewers_for(channel)) out.push_back(v.surface);
    return out;
  };
  auto c = surfaces("c");
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0], "webview");
  EXPECT_EQ(surfaces("_all").size(), 2u);   // listed once
  EXPECT_EQ(surfaces("other").size(), 2u);  // every _all page watches every channel

  state->unregister_viewer("_all", 1);
  state->unregister_viewer("_all", 2);
  EXPECT_TRUE(surfaces("nobody").empty());
}

TEST_F(AppStateTest, RegisterReplacesAndVisibilityNeedsARecord) {
  auto state = AppState::create(root_.path());
  state->register_viewer("c", 1, Viewer{"zov", "s", false});
  state->register_viewer("c", 1, Viewer{"webview", std::nullopt, false});
  state->set_viewer_visible("c", 1, true);
  auto v = state->viewers_for("c");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].surface, "webview");
  EXPECT_TRUE(v[0].visible);

  // The last unregistration drops the channel key; a later visibility change creates nothing.
  state->unregister_viewer("c", 1);
  state->set_viewer_visible("c", 1, true);
  state->set_viewer_visible("d", 9, true);
  EXPECT_TRUE(state->viewers_for("c").empty());
  EXPECT_TRUE(state->viewers_for("d").empty());
  state->unregister_viewer("c", 1);  // nothing there: no effect
}

TEST_F(AppStateTest, CanvasNotesLastUntilClearedOrReplaced) {
  auto state = AppState::create(root_.path());
  EXPECT_FALSE(state->get_canvas_note("_app"));
  state->set_canvas_note("_app", "zov");
  state->set_canvas_note("c", "webview");
  EXPECT_EQ(state->get_canvas_note("_app"), "zov");
  state->set_canvas_note("_app", "webview");
  EXPECT_EQ(state->get_canvas_note("_app"), "webview");
  state->clear_canvas_note("_app");
  state->clear_canvas_note("never");
  EXPECT_FALSE(state->get_canvas_note("_app"));
  EXPECT_EQ(state->get_canvas_note("c"), "webview");
  // Memory only: a new state (a restart) starts without notes.
  EXPECT_FALSE(AppState::create(root_.path())->get_canvas_note("c"));
}

// Any client may note any name: beyond the cap the note written longest ago goes, never
// the app-wide one.
TEST_F(AppStateTest, CanvasNotesAreBoundedOldestWrittenGoesFirst) {
  auto state = AppState::create(root_.path());
  state->set_canvas_note("_app", "zov");
  for (std::size_t i = 0; i < MAX_CANVAS_NOTES - 1; ++i) state->set_canvas_note("c" + std::to_string(i), "webview");
  EXPECT_EQ(state->get_canvas_note("c0"), "webview");
  state->set_canvas_note("c0", "zov");  // written again: now the newest
  state->set_canvas_note("extra", "webview");
  EXPECT_EQ(state->get_canvas_note("c0"), "zov");
  EXPECT_FALSE(state->get_canvas_note("c1"));
  EXPECT_EQ(state->get_canvas_note("_app"), "zov");
  EXPECT_EQ(state->get_canvas_note("extra"), "webview");
  for (std::size_t i = 0; i < 3 * MAX_CANVAS_NOTES; ++i) state->set_canvas_note("more" + std::to_string(i), "zov");
  EXPECT_EQ(state->get_canvas_note("_app"), "zov");
  EXPECT_FALSE(state->get_canvas_note("c0"));
  EXPECT_EQ(state->get_canvas_note("more" + std::to_string(3 * MAX_CANVAS_NOTES - 1)), "zov");
}

TEST_F(AppStateTest, ChangePrefsSavesAllOrNothing) {
  fs::path marker = home_.path() / ".claude/hooks/.vistrel-read-hook-off";
  auto state = AppState::create(root_.path() / "data");
  const fs::path file = state->data_dir() / ".prefs.json";
  auto turn_hook_off = [](AppPrefs p) -> Result<AppPrefs> {
    p.read_hook = false;
    p.max_shots = 50;
    return p;
  };

  // Refused: nothing is written, nothing changes.
  auto refused = state->change_prefs([](AppPrefs) -> Result<AppPrefs> { return Status::Failed("no"); });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "no");
  EXPECT_FALSE(fs::exists(file));

  // The save fails (a directory stands where the file goes): the file, the marker and the
  // running preferences stay as they were, and the failure names the reason.
  fs::create_directories(file / "blocker");
  auto failed = state->change_prefs(turn_hook_off);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find(".prefs.json"), std::string::npos) << failed.error();
  EXPECT_NE(failed.error().find("(os error "), std::string::npos) << failed.error();
  EXPECT_EQ(state->get_prefs(), AppPrefs{});
  EXPECT_FALSE(fs::exists(marker));
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(state->data_dir())) left.push_back(item.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{".prefs.json"});  // no temporary left behind

  // Saved: file, marker and running values all change.
  fs::remove_all(file);
  auto saved = state->change_prefs(turn_hook_off);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(state->get_prefs().max_shots, 50u);
  EXPECT_EQ(load_prefs(state->data_dir()).max_shots, 50u);
  EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
