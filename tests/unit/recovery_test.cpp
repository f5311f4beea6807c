// Start-up recovery against real directories, files and modification times.

#include "store/recovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "common/time_text.h"
#include "store/entries.h"
#include "store/entry_json.h"
#include "support/png_fixtures.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

const Timestamp kBase = Timestamp(sys_days(year{2024} / 3 / 1) + hours(12));

void set_mtime(const fs::path& p, Timestamp t) {
  const auto ns = t.time_since_epoch().count();
  timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

std::string small_png(std::uint32_t w = 3, std::uint32_t h = 2) {
  return png_test::encode(png_test::uniform(w, h, 2, 8, {10, 20, 30}));
}

// A shot file with a modification time `seconds` after kBase, and optionally a sidecar.
void write_shot(const fs::path& dir, const std::string& name, int seconds,
                const std::optional<std::string>& sidecar = std::nullopt,
                const std::string& bytes = small_png()) {
  write_file(dir / name, bytes);
  set_mtime(dir / name, kBase + std::chrono::seconds(seconds));
  if (sidecar) write_file(sidecar_path(dir / name), *sidecar);
}

std::vector<std::uint64_t> ids_of(const std::vector<Entry>& entries) {
  std::vector<std::uint64_t> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

class RecoveryTest : public ::testing::Test {
 protected:
  RecoveryTest() : home_("HOME", (root_.path() / "home").string()), cap_(MAX_SHOTS_ENV, std::nullopt) {}

  void SetUp() override { state_ = AppState::create(root_.path() / "data"); }
  fs::path data() const { return state_->data_dir(); }

  TempDir root_;
  ScopedEnv home_;
  ScopedEnv cap_;
  std::shared_ptr<AppState> state_;
};

}  // namespace

TEST_F(RecoveryTest, EveryDirectoryIsAChannelLinksIncluded) {
  for (int i = 0; i < 3; ++i) write_shot(data() / "a", "s" + std::to_string(i) + ".png", i);
  fs::create_directories(data() / "b");
  write_file(data() / ".prefs.json", "{}");
  write_shot(root_.path() / "elsewhere", "linked.png", 0);
  fs::create_directory_symlink(root_.path() / "elsewhere", data() / "c");
  fs::create_directory_symlink(root_.path() / "missing", data() / "broken");

  recover_channels(*state_);

  auto names = state_->channel_names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ids_of(state_->list_entries("a")), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_TRUE(state_->list_entries("b").empty());
  ASSERT_EQ(state_->list_entries("c").size(), 1u);
  EXPECT_EQ(state_->list_entries("c")[0].path, data().string() + "/c/linked.png");
}

TEST_F(RecoveryTest, OnlyLowerCasePngShotsCount) {
  const fs::path dir = data() / "ch";
  for (const char* name : {"x__full.png", "x__popup1.png", "y.PNG", "z.json", ".png", "a.b.png",
                           "..png", "\xff__full.png", "noext"}) {
    write_shot(dir, name, 0);
  }
  fs::create_directories(dir / "sub.png");  // its metadata can be read: listed, as 0x0
  fs::create_symlink(dir / "nowhere", dir / "dangling.png");  // no metadata: not listed

  recover_channels(*state_);

  std::vector<std::string> kept;
  for (const auto& e : state_->list_entries("ch")) kept.push_back(e.filename);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"..png", "a.b.png", "sub.png", "\xEF\xBF\xBD__full.png"}));
}

TEST_F(RecoveryTest, IdsFollowModificationTimeWithTiesInListingOrder) {
  const fs::path dir = data() / "ch";
  write_shot(dir, "late.png", 50);
  // More ties than one reading task takes: the order holds across the pieces.
  const int ties = 60;
  for (int i = 0; i < ties; ++i) write_shot(dir, "t" + std::to_string(i) + ".png", 10);
  write_shot(dir, "early.png", 1);
  std::vector<std::string> tie_order;  // the file system's listing order
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string()[0] == 't') tie_order.push_back(e.path().filename().string());

  recover_channels(*state_);

  const auto entries = state_->list_entries("ch");
  ASSERT_EQ(entries.size(), ties + 2u);
  std::vector<std::string> order;
  for (const auto& e : entries) order.push_back(e.filename);
  std::vector<std::string> want = {"early.png"};
  want.insert(want.end(), tie_order.begin(), tie_order.end());
  want.push_back("late.png");
  EXPECT_EQ(order, want);
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].id, i + 1) << i;
}

TEST_F(RecoveryTest, SidecarFieldsAndFallbacks) {
  struct Case {
    const char* name;
    std::optional<std::string> sidecar;
    std::function<void(const Entry&)> check;
  };
  const Timestamp mtime = kBase + seconds(7);
  // As deep as a request's `meta` may be, and far deeper than anything ever written.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto all_fallbacks = [mtime](const Entry& e) {
    EXPECT_EQ(e.description, "");
    EXPECT_EQ(e.source, "recovered");
    EXPECT_EQ(e.timestamp, mtime);
    EXPECT_FALSE(e.meta || e.popups || e.thread || e.context || e.full || e.orig_w || e.orig_h);
  };
  const std::vector<Case> cases = {
      {"no sidecar", std::nullopt, all_fallbacks},
      {"empty array", "[]", all_fallbacks},
      {"not json", "{\"source\": ", all_fallbacks},
      {"not utf-8", "{\"source\": \"a\xff\"}", all_fallbacks},
      {"a number", "5", all_fallbacks},
      {"null meta, numeric source", R"({"meta": null, "source": 5, "popups": null})", all_fallbacks},
      {"bad numbers", R"({"orig_w": -3, "orig_h": 2.5, "timestamp": "yesterday"})", all_fallbacks},
      {"timestamp out of range", R"({"timestamp": "1012-03-07T14:05:09.123Z"})", all_fallbacks},
      {"every field",
       R"({"timestamp": "2024-05-06T07:08:09.123+02:00", "description": "d", "source": "cli",
           "orig_w": 4294967297, "orig_h": 9, "meta": {"k": [1]}, "popups": [{"filename": "p.png"}],
           "thread": "t", "context": "c", "full": "f__full.png", "other": 1})",
       [](const Entry& e) {
         EXPECT_EQ(format_rfc3339(e.timestamp, true), "2024-05-06T05:08:09.123Z");
         EXPECT_EQ(e.description, "d");
         EXPECT_EQ(e.source, "cli");
         EXPECT_EQ(e.orig_w, 1u);  // low 32 bits
         EXPECT_EQ(e.orig_h, 9u);
         EXPECT_EQ(e.meta, nlohmann::json::parse(R"({"k": [1]})"));
         EXPECT_EQ(e.popups, nlohmann::json::parse(R"([{"filename": "p.png"}])"));
         EXPECT_EQ(e.thread, "t");
         EXPECT_EQ(e.context, "c");
         EXPECT_EQ(e.full, "f__full.png");
       }},
      {"strings of the wrong type", R"({"thread": 1, "context": [], "full": {}, "description": 2})",
       all_fallbacks},
      {"timestamp with blank and UTC", R"({"timestamp": "2024-05-06 07:08:09 utc"})",
       [](const Entry& e) { EXPECT_EQ(format_rfc3339(e.timestamp, true), "2024-05-06T07:08:09Z"); }},
      {"meta as deep as a request's", R"({"source": "cli", "meta": )" + nested(63) + "}",
       [&](const Entry& e) {
         EXPECT_EQ(e.source, "cli");
         EXPECT_EQ(e.meta, nlohmann::json::parse(nested(63)));
       }},
      {"nested 100,000 deep", R"({"source": "cli", "meta": )" + nested(100'000) + "}", all_fallbacks},
      {"a key given twice: the later value",
       R"({"source": "a", "meta": {"k": 1}, "source": "b", "meta": null, "orig_w": 1, "orig_w": -1})",
       [](const Entry& e) {
         EXPECT_EQ(e.source, "b");
         EXPECT_FALSE(e.meta || e.orig_w);
       }},
      {"byte order mark and an integer beyond 64 bits",
       "\xEF\xBB\xBF" R"({"source": "cli", "other": 123456789012345678901234, "orig_w": -0, "orig_h": 18446744073709551615})",
       [](const Entry& e) {
         EXPECT_EQ(e.source, "cli");
         EXPECT_EQ(e.orig_w, 0u);
         EXPECT_EQ(e.orig_h, 0xFFFFFFFFu);
       }},
      {"escaped key and text", R"({"\u0064escription": "a\tb\u00e9", "popups": [], "thread": "t"})",
       [](const Entry& e) {
         EXPECT_EQ(e.description, "a\tb\xC3\xA9");
         EXPECT_EQ(e.popups, nlohmann::json::array());
         EXPECT_EQ(e.thread, "t");
       }},
      {"control character unescaped", "{\"source\": \"a\tb\"}", all_fallbacks},
      {"flat, as the broker writes it",
       R"({"bytes":120034,"description":"caf)" "\xC3\xA9" R"(","h":2,"source":"cli","timestamp":"2024-05-06T07:08:09.001+00:00","w":3})",
       [](const Entry& e) {
         EXPECT_EQ(e.description, "caf\xC3\xA9");
         EXPECT_EQ(e.source, "cli");
         EXPECT_EQ(format_rfc3339(e.timestamp, true), "2024-05-06T07:08:09.001Z");
         EXPECT_FALSE(e.meta || e.popups || e.orig_w);
       }},
      {"flat, blanks and numbers given twice", " {\n\t\"orig_w\" : 4294967297 ,\"orig_h\":0, \"orig_w\":7 }\r\n",
       [](const Entry& e) {
         EXPECT_EQ(e.orig_w, 7u);
         EXPECT_EQ(e.orig_h, 0u);
       }},
      {"flat, a text member given a number after", R"({"source":"a","thread":"t","source":5})",
       [](const Entry& e) {
         EXPECT_EQ(e.source, "recovered");
         EXPECT_EQ(e.thread, "t");
       }},
      {"flat, an empty object", "{}", all_fallbacks},
      {"a leading zero", R"({"orig_w":012,"source":"cli"})", all_fallbacks},
      {"a trailing comma", R"({"source":"cli",})", all_fallbacks},
      {"twenty digits", R"({"orig_h":99999999999999999999,"source":"cli"})",
       [](const Entry& e) {
         EXPECT_EQ(e.source, "cli");
         EXPECT_FALSE(e.orig_h);
       }},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    write_shot(data() / ("c" + std::to_string(i)), "s.png", 7, cases[i].sidecar);

  recover_channels(*state_);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto entries = state_->list_entries("c" + std::to_string(i));
    ASSERT_EQ(entries.size(), 1u);
    const Entry& e = entries[0];
    EXPECT_EQ(e.id, 1u);
    EXPECT_EQ(e.filename, "s.png");
    EXPECT_EQ(e.w, 3u);
    EXPECT_EQ(e.h, 2u);
    ASSERT_TRUE(e.png_meta.has_value());
    EXPECT_EQ(e.png_meta->file_bytes, e.bytes);  // the whole file's size, not the bytes read
    EXPECT_EQ(e.png_meta->color_type, "RGB");
    cases[i].check(e);
    // The listing's text of a rebuilt entry, made when first listed, is its record.
    EXPECT_EQ(*state_->list_entries_json("c" + std::to_string(i)), "[" + entry_to_record_json(e) + "]");
  }
}

TEST_F(RecoveryTest, ModificationTimeOutOfRangeCountsAsUnreadable) {
  write_shot(data() / "far", "s.png", 0);
  // The year 3000: seconds the file system holds, nanoseconds since 1970 do not.
  const timespec far[2] = {{32'503'680'000, 0}, {32'503'680'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (data() / "far" / "s.png").c_str(), far, 0), 0);
  recover_channels(*state_);
  const auto entries = state_->list_entries("far");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].timestamp, Timestamp{});
}

TEST_F(RecoveryTest, EveryShotNameIsListedWhateverItsBytes) {
  const std::string png = small_png();  // 3x2
  const std::string text(3000, 'x');
  auto sidecar = [](std::size_t bytes) { return R"({"bytes":)" + std::to_string(bytes) + "}"; };
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: a directory carries the name
    std::optional<std::string> sidecar;
    std::uint32_t w, h;
    bool png_meta;
  } cases[] = {
      {"whole PNG", png, std::nullopt, 3, 2, true},
      {"PNG edited in place, sidecar of the old length", png + "edited", sidecar(png.size()), 3, 2, true},
      {"PNG without its end chunk", png.substr(0, png.size() - 12), std::nullopt, 3, 2, true},
      {"signature and header only", png.substr(0, 33), std::nullopt, 3, 2, true},
      {"header cut short: unreadable, 0x0", png.substr(0, 20), std::nullopt, 0, 0, false},
      {"not a PNG", text, std::nullopt, 0, 0, false},
      {"empty file", "", std::nullopt, 0, 0, false},
      {"a directory", std::nullopt, std::nullopt, 0, 0, false},
  };
  const fs::path dir = data() / "ch";
  int i = 0;
  for (const Case& c : cases) {
    const std::string name = "s" + std::to_string(i) + ".png";
    if (c.bytes) {
      write_shot(dir, name, i, c.sidecar, *c.bytes);
    } else {
      fs::create_directories(dir / name);
      set_mtime(dir / name, kBase + std::chrono::seconds(i));
    }
    ++i;
  }

  recover_channels(*state_);

  const auto entries = state_->list_entries("ch");
  ASSERT_EQ(entries.size(), std::size(cases));
  i = 0;
  for (const Case& c : cases) {
    const Entry& e = entries[i];
    EXPECT_EQ(e.filename, "s" + std::to_string(i++) + ".png") << c.name;
    EXPECT_EQ(e.w, c.w) << c.name;
    EXPECT_EQ(e.h, c.h) << c.name;
    EXPECT_EQ(e.png_meta.has_value(), c.png_meta) << c.name;
    if (c.bytes) {
      EXPECT_EQ(e.bytes, c.bytes->size()) << c.name;  // the file's own length, not the sidecar's
      EXPECT_EQ(e.kb, c.bytes->size() / 1024) << c.name;
    }
    EXPECT_EQ(e.path, data().string() + "/ch/" + e.filename) << c.name;
    EXPECT_TRUE(fs::exists(dir / e.filename)) << c.name;
  }
}

TEST_F(RecoveryTest, LeftoverTemporaryFilesAreRemoved) {
  const fs::path dir = data() / "ch";
  write_shot(dir, "kept.png", 0);
  write_file(dir / ".vistrel-tmp-0123456789abcdef", "half a shot");
  write_file(data() / ".vistrel-tmp-fedcba9876543210", "half a preferences file");
  // Names that only look alike are not ours to remove.
  write_file(dir / ".vistrel-tmp-abc.png", "not a temporary");
  fs::create_directories(data() / ".vistrel-tmp-00000000000000aa");

  recover_channels(*state_);

  EXPECT_FALSE(fs::exists(dir / ".vistrel-tmp-0123456789abcdef"));
  EXPECT_FALSE(fs::exists(data() / ".vistrel-tmp-fedcba9876543210"));
  EXPECT_TRUE(fs::exists(dir / ".vistrel-tmp-abc.png"));
  EXPECT_TRUE(fs::exists(dir / "kept.png"));
  auto names = state_->channel_names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".vistrel-tmp-00000000000000aa", "ch"}));
}

// A channel directory that is a link is rebuilt from what it leads to, but neither the cap
// nor the clean-up of leftovers removes anything there.
TEST_F(RecoveryTest, LinkedChannelIsReadButNothingInItIsRemoved) {
  ScopedEnv cap(MAX_SHOTS_ENV, "1");
  const fs::path elsewhere = root_.path() / "elsewhere";
  for (int i = 0; i < 3; ++i) write_shot(elsewhere, "s" + std::to_string(i) + ".png", i, R"({"source": "cli"})");
  write_file(elsewhere / ".vistrel-tmp-0123456789abcdef", "not ours");
  fs::create_directory_symlink(elsewhere, data() / "linked");
  for (int i = 0; i < 3; ++i) write_shot(data() / "own", "s" + std::to_string(i) + ".png", i);

  recover_channels(*state_);

  ASSERT_EQ(state_->list_entries("linked").size(), 1u);
  EXPECT_EQ(state_->list_entries("linked")[0].filename, "s2.png");
  for (const char* name : {"s0.png", "s0.json", "s1.png", "s1.json", "s2.png", ".vistrel-tmp-0123456789abcdef"}) {
    EXPECT_TRUE(fs::exists(elsewhere / name)) << name;
  }
  // A channel directory of its own is capped on disk as ever.
  EXPECT_FALSE(fs::exists(data() / "own" / "s0.png"));
  EXPECT_TRUE(fs::exists(data() / "own" / "s2.png"));
}

TEST_F(RecoveryTest, FifosNeitherStallNorBreakTheStart) {
  const fs::path dir = data() / "ch";
  fs::create_directories(dir);
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0644), 0);
  write_shot(dir, "real.png", 5);
  ASSERT_EQ(::mkfifo((dir / "real.json").c_str(), 0644), 0);

  recover_channels(*state_);

  // The FIFO is listed unread, as 0x0; the real shot's FIFO sidecar is not waited on.
  const auto entries = state_->list_entries("ch");
  ASSERT_EQ(entries.size(), 2u);
  const auto& pipe = entries[0].filename == "pipe.png" ? entries[0] : entries[1];
  const auto& real = entries[0].filename == "pipe.png" ? entries[1] : entries[0];
  EXPECT_EQ(pipe.filename, "pipe.png");
  EXPECT_EQ(pipe.w, 0u);
  EXPECT_FALSE(pipe.png_meta);
  EXPECT_EQ(real.filename, "real.png");
  EXPECT_EQ(real.source, "recovered");
  EXPECT_NE(real.w, 0u);
  EXPECT_TRUE(real.png_meta);
}

TEST_F(RecoveryTest, CapAtStartDeletesTheOldestShotsWithTheirFiles) {
  const fs::path dir = data() / "ch";
  for (int i = 1; i <= 250; ++i) {
    const std::string stem = "s" + std::to_string(i);
    write_shot(dir, stem + ".png", i,
               R"({"full": ")" + stem + R"(__full.png", "popups": [{"filename": ")" + stem +
                   R"(__popup1.png"}]})");
    write_file(dir / (stem + "__full.png"), "full");
    write_file(dir / (stem + "__popup1.png"), "popup");
  }

  recover_channels(*state_);

  const auto entries = state_->list_entries("ch");
  ASSERT_EQ(entries.size(), 200u);
  EXPECT_EQ(entries.front().id, 51u);
  EXPECT_EQ(entries.back().id, 250u);
  for (const char* suffix : {".png", ".json", "__full.png", "__popup1.png"}) {
    EXPECT_FALSE(fs::exists(dir / ("s50" + std::string(suffix)))) << suffix;
    EXPECT_TRUE(fs::exists(dir / ("s51" + std::string(suffix)))) << suffix;
  }
  PendingShot shot;
  shot.channel = "ch";
  shot.entry.filename = "next.png";
  shot.png = small_png();
  EXPECT_EQ(state_->add_entry(shot)->id, 251u);
}

TEST_F(RecoveryTest, CapComesFromTheEnvironmentOnly) {
  struct Case {
    const char* name;
    std::optional<std::string> env;
    int files;
    std::uint64_t prefs_max;
    std::uint64_t kept;
  };
  const Case cases[] = {
      {"plus sign", "+10", 12, 200, 10},
      {"words", "ten", 201, 200, 200},
      {"negative", "-5", 201, 200, 200},
      {"leading blank", " 10", 201, 200, 200},
      {"zero", "0", 3, 200, 0},
      {"preference ignored", std::nullopt, 300, 500, 200},
  };
  for (const Case& c : cases) {
    TempDir root;
    ScopedEnv cap(MAX_SHOTS_ENV, c.env);
    auto state = AppState::create(root.path() / "data");
    AppPrefs prefs = state->get_prefs();
    prefs.max_shots = c.prefs_max;
    state->set_prefs(prefs);
    const fs::path dir = state->data_dir() / "ch";
    for (int i = 1; i <= c.files; ++i) write_shot(dir, "s" + std::to_string(i) + ".png", i);

    recover_channels(*state);

    const auto entries = state->list_entries("ch");
    EXPECT_EQ(entries.size(), c.kept) << c.name;
    EXPECT_EQ(state->channel_names(), std::vector<std::string>{"ch"}) << c.name;
    if (!entries.empty()) {
      EXPECT_EQ(entries.back().id, static_cast<std::uint64_t>(c.files)) << c.name;
    }
    std::size_t left = 0;
    for (const auto& e : fs::directory_iterator(dir)) left += e.path().extension() == ".png";
    EXPECT_EQ(left, c.kept) << c.name;
  }
}

TEST_F(RecoveryTest, NonUtf8NamesAreShownLossyButOpenedByTheirRealPaths) {
  ScopedEnv cap(MAX_SHOTS_ENV, "1");
  const fs::path dir = data() / "ch\xfe";
  write_shot(dir, "old\xff.png", 1, R"({"description": "old"})");
  write_shot(dir, "new\xff.png", 2, R"({"description": "new"})");

  recover_channels(*state_);

  const auto entries = state_->list_entries("ch\xEF\xBF\xBD");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, 2u);
  EXPECT_EQ(entries[0].filename, "new\xEF\xBF\xBD.png");
  EXPECT_EQ(entries[0].description, "new");
  EXPECT_EQ(entries[0].w, 3u);
  EXPECT_EQ(entries[0].path, data().string() + "/ch\xEF\xBF\xBD/new\xEF\xBF\xBD.png");
  EXPECT_FALSE(fs::exists(dir / "old\xff.png"));  // the capped shot was deleted for real
  EXPECT_FALSE(fs::exists(dir / "old\xff.json"));
  EXPECT_TRUE(fs::exists(dir / "new\xff.png"));
}

TEST_F(RecoveryTest, UnlistableChannelIsRebuiltEmpty) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  write_shot(data() / "locked", "s.png", 0);
  fs::permissions(data() / "locked", fs::perms::none);
  recover_channels(*state_);
  fs::permissions(data() / "locked", fs::perms::owner_all);
  EXPECT_EQ(state_->channel_names(), std::vector<std::string>{"locked"});
  EXPECT_TRUE(state_->list_entries("locked").empty());
}

// The broker starts its runtime while the channels are read: the store is filled only once
// the reading is finished, by finish() or by the end of the recovery object.
TEST_F(RecoveryTest, StartedRecoveryFillsTheStoreWhenFinished) {
  for (int c = 0; c < 12; ++c)
    for (int i = 0; i < 3; ++i) write_shot(data() / ("c" + std::to_string(c)), "s" + std::to_string(i) + ".png", i);
  {
    ChannelRecovery started(*state_);
    EXPECT_TRUE(state_->channel_names().empty());
    started.finish();
    EXPECT_EQ(state_->channel_names().size(), 12u);
    EXPECT_EQ(ids_of(state_->list_entries("c7")), (std::vector<std::uint64_t>{1, 2, 3}));
    started.finish();  // once is enough
    EXPECT_EQ(state_->channel_names().size(), 12u);
  }
  const auto second = AppState::create(data());
  { ChannelRecovery dropped(*second); }
  EXPECT_EQ(second->channel_names().size(), 12u);
}
