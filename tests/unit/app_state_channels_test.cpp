#include "store/app_state.h"

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "common/atomic_write.h"
#include "store/entries.h"

#include "common/whole_file.h"
#include "store/entry_json.h"
#include "store/prefs.h"
#include "store/recovery.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A PNG signature and IHDR header for a 2 x 3 RGBA picture, enough for its header facts.
std::string tiny_png(char tail = 'x') {
  std::string d = "\x89PNG\r\n\x1a\n";
  d += std::string("\0\0\0\x0dIHDR", 8);
  d += std::string("\0\0\0\x02\0\0\0\x03", 8);
  d += "\x08\x06";
  d += std::string(20, tail);
  return d;
}

class EntriesTest : public ::testing::Test {
 protected:
  void SetUp() override { state_ = AppState::create(root_.path() / "data"); }

  static PendingShot shot(const std::string& channel, const std::string& filename) {
    PendingShot s;
    s.channel = channel;
    s.entry.filename = filename;
    s.entry.description = "desc";
    s.entry.source = "cli";
    s.entry.w = 2;
    s.entry.h = 3;
    s.png = tiny_png();
    return s;
  }

  // Stores a shot that must be stored.
  static Entry add(AppState& state, PendingShot s) {
    Result<Entry> stored = state.add_entry(std::move(s));
    EXPECT_TRUE(stored.ok()) << stored.error();
    return stored.ok() ? *stored : Entry{};
  }
  Entry add(PendingShot s) { return add(*state_, std::move(s)); }

  // Every name in a channel directory, sorted.
  std::vector<std::string> files(const std::string& channel) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(dir(channel), ec)) out.push_back(item.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir(const std::string& channel) { return state_->data_dir() / channel; }

  std::vector<std::uint64_t> ids(const std::string& channel) {
    std::vector<std::uint64_t> out;
    for (const auto& e : state_->list_entries(channel)) out.push_back(e.id);
    return out;
  }

  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().string()};
  ScopedEnv cap_env_{MAX_SHOTS_ENV, std::nullopt};
  TempDir root_;
  std::shared_ptr<AppState> state_;
};

TEST_F(EntriesTest, AddWritesShotSidecarAndEntry) {
  PendingShot s = shot("c", "a.png");
  s.entry.orig_w = 40;  // orig_h absent: the entry keeps orig_w, the sidecar holds neither
  Entry e = add(s);

  EXPECT_EQ(e.id, 1u);
  EXPECT_EQ(e.bytes, tiny_png().size());
  EXPECT_EQ(e.kb, 0u);
  EXPECT_EQ(e.path, (dir("c") / "a.png").string());
  ASSERT_TRUE(e.png_meta);
  EXPECT_EQ(e.png_meta->color_type, "RGBA");
  EXPECT_FALSE(e.full);
  EXPECT_EQ(read_whole_file(dir("c") / "a.png"), tiny_png());

  auto sidecar = read_whole_file(dir("c") / "a.json");
  ASSERT_TRUE(sidecar);
  auto j = nlohmann::json::parse(*sidecar);
  EXPECT_EQ(j["bytes"], tiny_png().size());
  EXPECT_EQ(j["description"], "desc");
  EXPECT_FALSE(j.contains("orig_w"));
  EXPECT_FALSE(j.contains("orig_h"));
  EXPECT_FALSE(j.contains("id"));
  EXPECT_TRUE(j["timestamp"].get<std::string>().ends_with("+00:00"));
  EXPECT_NE(entry_json_text(e).find("\"orig_w\":40"), std::string::npos);

  ASSERT_EQ(state_->list_entries("c").size(), 1u);
  EXPECT_EQ(state_->list_entries("c")[0].filename, "a.png");
  EXPECT_EQ(add(shot("c", "b.png")).id, 2u);
  EXPECT_EQ(files("c"), (std::vector<std::string>{"a.json", "a.png", "b.json", "b.png"}));
}

TEST_F(EntriesTest, FullSizeCopyOnlyWhenOriginalDiffers) {
  struct Case {
    const char* name;
    std::optional<std::string> original;
    bool copied;
  } cases[] = {
      {"no original", std::nullopt, false},
      {"identical bytes", tiny_png(), false},
      {"different bytes", tiny_png('y'), true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // "sN.png.png": the copy takes the stem without every ".png", the sidecar only the last.
    std::string name = "s" + std::to_string(++n) + ".png.png";
    PendingShot s = shot("c", name);
    s.original = c.original;
    Entry e = add(s);
    std::optional<std::string> want;
    if (c.copied) want = "s" + std::to_string(n) + "__full.png";
    EXPECT_EQ(e.full, want) << c.name;
    if (want) {
      EXPECT_EQ(read_whole_file(dir("c") / *want), tiny_png('y')) << c.name;
      auto j = nlohmann::json::parse(*read_whole_file(dir("c") / ("s" + std::to_string(n) + ".png.json")));
      EXPECT_EQ(j["full"], *want) << c.name;
    }
  }
}

TEST_F(EntriesTest, ChildWindowsAreNamedAfterTheShotAndTheirRecords) {
  PendingShot s = shot("c", "a.png.png");
  s.entry.popups = nlohmann::json::parse(R"([{"title":"menu","w":1},{"title":"dialog"}])");
  s.child_windows = {ChildWindow{1, "one"}, ChildWindow{4, ""}};
  Entry e = add(s);
  ASSERT_TRUE(e.popups);
  EXPECT_EQ(*e.popups, nlohmann::json::parse(R"([{"filename":"a__popup1.png","title":"menu","w":1},
                                               {"filename":"a__popup4.png","title":"dialog"}])"));
  EXPECT_EQ(read_whole_file(dir("c") / "a__popup1.png"), "one");
  EXPECT_EQ(read_whole_file(dir("c") / "a__popup4.png"), "");
  auto sidecar = nlohmann::json::parse(*read_whole_file(dir("c") / "a.png.json"));
  EXPECT_EQ(sidecar["popups"], *e.popups);
}

TEST_F(EntriesTest, CapFromEnvironmentOrPreferences) {
  struct Case {
    const char* name;
    std::optional<std::string> env;
    std::size_t kept;
  } cases[] = {
      {"unset: preferences", std::nullopt, 4},
      {"plus sign", "+3", 3},
      {"trailing blank is invalid", "3 ", 4},
      {"negative is invalid", "-3", 4},
      {"overflow is invalid", "18446744073709551616", 4},
      {"zero removes everything", "0", 0},
  };
  for (const auto& c : cases) {
    TempDir root;
    auto state = AppState::create(root.path());
    AppPrefs prefs;
    prefs.max_shots = 4;
    state->set_prefs(prefs);
    ScopedEnv env(MAX_SHOTS_ENV, c.env);
    auto rx = state->subscribe_channel("c");
    Entry last;
    for (int i = 1; i <= 6; ++i) last = add(*state, shot("c", "s" + std::to_string(i) + ".png"));
    auto entries = state->list_entries("c");
    ASSERT_EQ(entries.size(), c.kept) << c.name;
    if (!entries.empty()) {
      EXPECT_EQ(entries.front().id, 7 - c.kept) << c.name;
    }
    for (int i = 1; i <= 6; ++i) {
      bool kept = i > static_cast<int>(6 - c.kept);
      std::string stem = root.path() / "c" / ("s" + std::to_string(i));
      EXPECT_EQ(fs::exists(stem + ".png"), kept) << c.name << " shot " << i;
      EXPECT_EQ(fs::exists(stem + ".json"), kept) << c.name << " sidecar " << i;
    }
    // The newest shot is returned and pushed even when the cap drops it at once.
    EXPECT_EQ(last.id, 6u) << c.name;
    int pushed = 0;
    while (rx.try_recv().value) ++pushed;
    EXPECT_EQ(pushed, 6) << c.name;
  }
}

TEST_F(EntriesTest, IdsContinueAfterClearAndFilesStay) {
  add(shot("c", "a.png"));
  add(shot("c", "b.png"));
  EXPECT_EQ(state_->clear_channel_entries("c"), 2u);
  EXPECT_EQ(state_->clear_channel_entries("c"), 0u);
  EXPECT_EQ(state_->clear_channel_entries("unknown"), 0u);
  EXPECT_TRUE(fs::exists(dir("c") / "a.png"));
  EXPECT_EQ(add(shot("c", "c.png")).id, 3u);
  EXPECT_EQ(ids("c"), (std::vector<std::uint64_t>{3}));
}

TEST_F(EntriesTest, RemoveEntryDropsByNameOnly) {
  add(shot("c", "a.png"));
  add(shot("c", "b.png"));
  add(shot("c", "c.png"));
  state_->remove_entry("c", "b.png");
  state_->remove_entry("nowhere", "a.png");
  EXPECT_EQ(ids("c"), (std::vector<std::uint64_t>{1, 3}));
  EXPECT_TRUE(fs::exists(dir("c") / "b.png"));  // the file is the caller's business
}

TEST_F(EntriesTest, ChannelOpenedByViewerOnlyHasNoEntriesAndNoDirectory) {
  auto rx = state_->subscribe_channel("v");
  add(shot("c", "a.png"));
  auto summaries = state_->channel_summaries();
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0].name, "c");
  EXPECT_EQ(summaries[0].count, 1u);
  EXPECT_TRUE(summaries[0].last_timestamp);
  EXPECT_EQ(summaries[0].last_source, "cli");
  EXPECT_EQ(summaries[1].name, "v");
  EXPECT_EQ(summaries[1].count, 0u);
  EXPECT_FALSE(summaries[1].last_timestamp);
  EXPECT_FALSE(summaries[1].last_source);
  EXPECT_FALSE(fs::exists(dir("v")));
  EXPECT_EQ(state_->channel_names(), (std::vector<std::string>{"c", "v"}));
  EXPECT_TRUE(state_->list_entries("v").empty());
}

// A channel only viewers made goes with the last of them, unless a shot came meanwhile;
// channels that shots or recovery made stay, watched or not.
TEST_F(EntriesTest, ChannelOnlyViewersMadeGoesWithTheLastOfThem) {
  {
    auto first = state_->subscribe_channel("v");
    auto second = state_->subscribe_channel("v");
    first = BroadcastReceiver<EntryEvent>();
    state_->forget_unwatched_channel("v");
    EXPECT_EQ(state_->channel_names(), std::vector<std::string>{"v"});  // still watched
  }
  state_->forget_unwatched_channel("v");
  EXPECT_TRUE(state_->channel_names().empty());

  { auto rx = state_->subscribe_channel("shot"); add(shot("shot", "a.png")); }
  { auto rx = state_->subscribe_channel("cleared"); add(shot("cleared", "a.png")); }
  state_->clear_channel_entries("cleared");  // no entry left, but ids must go on from 2
  add(shot("stored", "a.png"));
  { auto rx = state_->subscribe_channel("stored"); }
  state_->insert_channel("recovered", Channel{});
  { auto rx = state_->subscribe_channel("recovered"); }
  for (const char* name : {"shot", "cleared", "stored", "recovered", "never"}) state_->forget_unwatched_channel(name);
  EXPECT_EQ(state_->channel_names(), (std::vector<std::string>{"cleared", "recovered", "shot", "stored"}));
  EXPECT_EQ(add(shot("cleared", "b.png")).id, 2u);
}

TEST_F(EntriesTest, BothQueuesGetTheSameEventWithItsJson) {
  auto channel_rx = state_->subscribe_channel("c");
  auto other_rx = state_->subscribe_channel("d");
  auto all_rx = state_->entry_events().subscribe();
  Entry e = add(shot("c", "a.png"));
  auto from_channel = channel_rx.try_recv();
  auto from_all = all_rx.try_recv();
  ASSERT_TRUE(from_channel.value);
  EXPECT_EQ(from_channel.value.get(), from_all.value.get());
  EXPECT_EQ(from_all.value->channel, "c");
  EXPECT_EQ(from_all.value->entry.id, e.id);
  EXPECT_EQ(from_all.value->entry_json, entry_json_text(e));
  EXPECT_FALSE(other_rx.try_recv().value);
}

TEST_F(EntriesTest, RemovedChannelClosesItsSubscribers) {
  auto rx = state_->subscribe_channel("c");
  state_->remove_channel("c");
  EXPECT_TRUE(rx.try_recv().closed);
  state_->insert_channel("r", Channel{});
  EXPECT_EQ(state_->channel_names(), (std::vector<std::string>{"r"}));
}

TEST_F(EntriesTest, RefusedNamesWriteNothing) {
  const std::string long_name = std::string(252, 'n') + ".png";  // 256 bytes
  struct Case {
    const char* name;
    std::string channel;
    std::string filename;
  } cases[] = {
      {"parent channel", "..", "a.png"},       {"channel climbing out", "../x", "a.png"},
      {"nested channel", "a/b", "a.png"},      {"empty channel", "", "a.png"},
      {"dot channel", ".", "a.png"},           {"file climbing out", "c", "../x.png"},
      {"nested file", "c", "a/b.png"},         {"parent file", "c", ".."},
      {"empty file", "c", ""},                 {"NUL in channel", std::string("c\0d", 3), "a.png"},
      {"channel longer than the file system allows", std::string(256, 'c'), "a.png"},
      {"file name longer than the file system allows", "c", long_name},
      // The PNG's name fits, its sidecar's too, but not the child window's.
      {"child window name too long", "c", std::string(245, 'p') + ".png"},
  };
  for (const auto& c : cases) {
    PendingShot s = shot(c.channel, c.filename);
    s.entry.popups = nlohmann::json::parse(R"([{"title":"t"}])");
    s.child_windows = {ChildWindow{1, "x"}};
    Result<Entry> stored = state_->add_entry(s);
    ASSERT_FALSE(stored.ok()) << c.name;
    EXPECT_EQ(stored.status().http_status(), 400) << c.name << ": " << stored.error();
  }
  EXPECT_TRUE(state_->channel_names().empty());
  // The refused shots left no file, not even a temporary one; "c" was created for them.
  EXPECT_EQ(files("c"), std::vector<std::string>{});
  std::vector<std::string> top;
  for (const auto& item : fs::directory_iterator(state_->data_dir())) top.push_back(item.path().filename());
  EXPECT_EQ(top, std::vector<std::string>{"c"});
  EXPECT_FALSE(fs::exists(root_.path() / "x"));
  EXPECT_FALSE(fs::exists(root_.path() / "a.png"));
}

TEST_F(EntriesTest, PlantedLinksAreReplacedNeverFollowed) {
  // A link where the sidecar goes, one where a child window goes: the shot's own files
  // take their places and the targets stay as they were.
  ASSERT_TRUE(write_whole_file(root_.path() / "victim", "precious").ok());
  fs::create_directories(dir("c"));
  fs::create_symlink(root_.path() / "victim", dir("c") / "a.json");
  fs::create_symlink(root_.path() / "victim", dir("c") / "a__popup1.png");
  PendingShot s = shot("c", "a.png");
  s.entry.popups = nlohmann::json::parse(R"([{}])");
  s.child_windows = {ChildWindow{1, "window"}};
  Entry e = add(s);
  EXPECT_EQ(e.filename, "a.png");
  EXPECT_EQ(read_whole_file(root_.path() / "victim"), "precious");
  EXPECT_FALSE(fs::is_symlink(dir("c") / "a.json"));
  EXPECT_EQ(read_whole_file(dir("c") / "a__popup1.png"), "window");

  // A link at the shot's own name counts as taken: the shot goes under the next name.
  fs::create_symlink(root_.path() / "victim", dir("c") / "b.png");
  EXPECT_EQ(add(shot("c", "b.png")).filename, "b-2.png");
  EXPECT_EQ(read_whole_file(root_.path() / "victim"), "precious");

  // A channel directory that is a link is not written through.
  fs::create_directories(root_.path() / "elsewhere");
  fs::create_directory_symlink(root_.path() / "elsewhere", dir("linked"));
  Result<Entry> refused = state_->add_entry(shot("linked", "a.png"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().http_status(), 400);
  EXPECT_TRUE(fs::is_empty(root_.path() / "elsewhere"));
}

TEST_F(EntriesTest, ConcurrentStoresNeverShareAName) {
  constexpr int kThreads = 8;
  constexpr int kEach = 5;
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> names(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        PendingShot s = shot("c", "same.png");
        s.png = tiny_png(static_cast<char>('a' + t));
        names[t].push_back(add(s).filename);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> distinct;
  for (const auto& list : names) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_TRUE(distinct.count("same.png"));
  EXPECT_TRUE(distinct.count("same-40.png"));
  EXPECT_EQ(state_->list_entries("c").size(), static_cast<std::size_t>(kThreads * kEach));
  for (const std::string& name : distinct) {
    EXPECT_EQ(read_whole_file(dir("c") / name).value_or("").size(), tiny_png().size()) << name;
  }
}

// What a listing sends: the entries' texts as a fresh serialisation would make them.
std::string fresh_listing(const AppState& state, const std::string& channel) {
  std::string out = "[";
  for (const Entry& e : state.list_entries(channel)) out += entry_to_record_json(e) + ",";
  if (out.size() > 1) out.pop_back();
  return out + "]";
}

TEST_F(EntriesTest, KeptListingTextMatchesAFreshSerialisationThroughEveryChange) {
  ScopedEnv cap(MAX_SHOTS_ENV, "3");
  PendingShot rich = shot("c", "rich.png");
  rich.entry.orig_w = 2560;
  rich.entry.thread = "thr\u00e9ad \"quoted\"";
  rich.entry.context = std::string("bad utf-8 \xff here");
  rich.entry.meta = nlohmann::json::parse(R"({"z":1,"a":[true,null,"\u2603"]})");
  rich.entry.popups = nlohmann::json::parse(R"([{"title":"t"}])");
  rich.child_windows.push_back(ChildWindow{1, tiny_png('p')});
  rich.original = tiny_png('o');
  add(std::move(rich));
  for (const char* name : {"b.png", "c.png", "d.png", "e.png"}) add(shot("c", name));
  struct Step {
    const char* name;
    std::function<void()> change;
    std::size_t count;
  } steps[] = {
      {"added and trimmed to the cap", [] {}, 3},
      {"one removed", [&] { state_->remove_entry("c", "d.png"); }, 2},
      {"one more added", [&] { add(shot("c", "f.png")); }, 3},
      {"unknown channel", [] {}, 3},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(state_->list_entries("c").size(), step.count) << step.name;
    EXPECT_EQ(*state_->list_entries_json("c"), fresh_listing(*state_, "c")) << step.name;
  }
  EXPECT_EQ(*state_->list_entries_json("never"), "[]");

  // A rebuilt channel, its optional fields read back from the sidecars.
  add(shot("r", "solo.png"));
  PendingShot kept = shot("r", "kept.png");
  kept.entry.orig_w = 10;
  kept.entry.orig_h = 20;
  kept.entry.meta = nlohmann::json::parse(R"({"k":"v"})");
  add(std::move(kept));
  auto rebuilt = AppState::create(state_->data_dir());
  recover_channels(*rebuilt);
  for (const char* channel : {"c", "r"}) {
    ASSERT_FALSE(rebuilt->list_entries(channel).empty()) << channel;
    EXPECT_EQ(*rebuilt->list_entries_json(channel), fresh_listing(*rebuilt, channel)) << channel;
  }

  EXPECT_EQ(state_->clear_channel_entries("c"), 3u);
  EXPECT_EQ(*state_->list_entries_json("c"), "[]");
  add(shot("c", "g.png"));
  EXPECT_EQ(*state_->list_entries_json("c"), fresh_listing(*state_, "c"));
}

TEST_F(EntriesTest, DeleteEntryFilesStaysInTheChannelDirectory) {
  fs::create_directories(dir("c"));
  for (const char* f : {"a.png", "a.json", "a__full.png", "a__popup1.png", "a__popup2.png"}) {
    ASSERT_TRUE(write_whole_file(dir("c") / f, "x").ok());
  }
  ASSERT_TRUE(write_whole_file(state_->data_dir() / "outside.png", "x").ok());
  Result<DirHandle> c = open_channel_dir(state_->data_dir(), "c", false);
  ASSERT_TRUE(c.ok()) << c.error();
  Entry e;
  e.filename = "a.png";
  e.full = "a__full.png";
  e.popups = nlohmann::json::parse(R"([{"filename":"a__popup1.png"},{"filename":"../outside.png"},
      {"filename":5},"a__popup2.png",{"other":"a__popup2.png"}])");
  delete_entry_files(*c, e);
  EXPECT_FALSE(fs::exists(dir("c") / "a.png"));
  EXPECT_FALSE(fs::exists(dir("c") / "a.json"));
  EXPECT_FALSE(fs::exists(dir("c") / "a__full.png"));
  EXPECT_FALSE(fs::exists(dir("c") / "a__popup1.png"));
  EXPECT_TRUE(fs::exists(dir("c") / "a__popup2.png"));
  EXPECT_TRUE(fs::exists(state_->data_dir() / "outside.png"));

  Entry climbing;
  climbing.filename = "gone.png";
  climbing.full = "../outside.png";
  delete_entry_files(*c, climbing);  // nothing there, nothing outside: quiet
  EXPECT_TRUE(fs::exists(state_->data_dir() / "outside.png"));
}

TEST_F(EntriesTest, ChannelDirectoryThatIsALinkIsNotOpened) {
  fs::create_directories(root_.path() / "elsewhere");
  fs::create_directory_symlink(root_.path() / "elsewhere", dir("linked"));
  ASSERT_TRUE(write_whole_file(root_.path() / "file", "x").ok());
  fs::create_symlink(root_.path() / "file", dir("filelink"));
  fs::create_directories(dir("real"));
  for (const char* channel : {"linked", "filelink", "missing"}) {
    EXPECT_FALSE(open_channel_dir(state_->data_dir(), channel, false).ok()) << channel;
  }
  EXPECT_FALSE(open_channel_dir(state_->data_dir(), "linked", true).ok());
  EXPECT_TRUE(open_channel_dir(state_->data_dir(), "real", false).ok());
  EXPECT_TRUE(open_channel_dir(state_->data_dir(), "made", true).ok());
  EXPECT_TRUE(fs::is_directory(dir("made")));
}

// The cap removes files from the channel directory only, however the entries name them.
TEST_F(EntriesTest, CapAtAddRemovesOnlyInsideTheChannelDirectory) {
  ScopedEnv cap(MAX_SHOTS_ENV, "1");
  ASSERT_TRUE(write_whole_file(root_.path() / "victim.png", "precious").ok());
  PendingShot first = shot("c", "a.png");
  first.entry.popups = nlohmann::json::parse(R"([{}])");
  first.child_windows = {ChildWindow{1, "window"}};
  add(first);
  // The child window's file is swapped for a link out of the data directory.
  fs::remove(dir("c") / "a__popup1.png");
  fs::create_symlink(root_.path() / "victim.png", dir("c") / "a__popup1.png");
  add(shot("c", "b.png"));
  EXPECT_EQ(files("c"), (std::vector<std::string>{"b.json", "b.png"}));
  EXPECT_EQ(read_whole_file(root_.path() / "victim.png"), "precious");
}

}  // namespace
