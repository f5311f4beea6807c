#include "store/prefs.h"

#include <gtest/gtest.h>

#include "common/whole_file.h"
#include "support/temp_dir.h"

namespace {

AppPrefs with(void (*change)(AppPrefs&)) {
  AppPrefs p;
  change(p);
  return p;
}

TEST(ParsePrefs, AcceptedAndRefusedForms) {
  const AppPrefs defaults;
  struct Case {
    const char* name;
    std::string text;
    std::optional<AppPrefs> want;  // nothing: refused (the caller takes all defaults)
  } cases[] = {
      {"empty object", "{}", defaults},
      {"full object in another order",
       R"({"update_autoswitch":false,"webview_width":255,"update_alerts":false,
           "retention_days":0,"max_shots":18446744073709551615,"read_hook":false,
           "default_canvas":"zov"})",
       AppPrefs{"zov", false, UINT64_MAX, 0, false, 255, false}},
      {"unknown key with nested value skipped",
       R"({"max_shots":50,"extra":[{"a":[1,{"b":null}]},{"c":2.5}]})",
       with([](AppPrefs& p) { p.max_shots = 50; })},
      {"unknown key with null skipped", R"({"Max_Shots":null,"zzz":-1.5e3})", defaults},
      {"unknown key repeated", R"({"x":1,"x":2})", defaults},
      {"values outside the route's ranges kept",
       R"({"default_canvas":"elsewhere","max_shots":3})",
       with([](AppPrefs& p) { p.default_canvas = "elsewhere"; p.max_shots = 3; })},
      {"escaped key matches", R"({"max\u005fshots":7})", with([](AppPrefs& p) { p.max_shots = 7; })},
      {"surrounding white space", " \t\r\n{}\n ", defaults},
      {"array of two", R"(["zov",false])",
       with([](AppPrefs& p) { p.default_canvas = "zov"; p.read_hook = false; })},
      {"empty array", "[]", defaults},
      {"array of seven", R"(["zov",false,1,2,false,3,false])",
       AppPrefs{"zov", false, 1, 2, false, 3, false}},
      {"array of eight", R"(["zov",false,1,2,false,3,false,1])", std::nullopt},
      {"array with a container", R"(["zov",[]])", std::nullopt},
      {"webview_width 300", R"({"max_shots":500,"webview_width":300})", std::nullopt},
      {"duplicate known key", R"({"retention_days":1,"retention_days":2})", std::nullopt},
      {"float with fraction", R"({"max_shots":200.0})", std::nullopt},
      {"float with exponent", R"({"max_shots":2e2})", std::nullopt},
      {"negative", R"({"retention_days":-1})", std::nullopt},
      {"minus zero", R"({"retention_days":-0})", std::nullopt},
      {"past 2^64", R"({"max_shots":18446744073709551616})", std::nullopt},
      {"null in a field", R"({"read_hook":null})", std::nullopt},
      {"null in the array", R"([null])", std::nullopt},
      {"bool as number", R"({"read_hook":1})", std::nullopt},
      {"string as bool", R"({"update_alerts":"true"})", std::nullopt},
      {"canvas not a string", R"({"default_canvas":1})", std::nullopt},
      {"object in a field", R"({"default_canvas":{}})", std::nullopt},
      {"keys match case exactly", R"({"MAX_SHOTS":1})", defaults},
      {"scalar document", "5", std::nullopt},
      {"string document", R"("zov")", std::nullopt},
      {"null document", "null", std::nullopt},
      {"empty text", "", std::nullopt},
      {"trailing garbage", "{} x", std::nullopt},
      {"two values", "{}{}", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
      {"not UTF-8", "{\"x\":\"\xFF\"}", std::nullopt},
      {"comment", "{} // c", std::nullopt},
      {"trailing comma", R"({"max_shots":1,})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_prefs(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.name;
    }
  }
}

TEST(LoadPrefs, MissingUnreadableOrBadFileGivesDefaults) {
  TempDir dir;
  EXPECT_EQ(load_prefs(dir.path()), AppPrefs{});
  std::filesystem::create_directory(dir.path() / PREFS_FILE_NAME);  // a directory, unreadable
  EXPECT_EQ(load_prefs(dir.path()), AppPrefs{});
  std::filesystem::remove(dir.path() / PREFS_FILE_NAME);
  ASSERT_TRUE(write_whole_file(dir.path() / PREFS_FILE_NAME, R"({"max_shots":200.0})").ok());
  EXPECT_EQ(load_prefs(dir.path()), AppPrefs{});
  // The bad file stays as it was.
  EXPECT_EQ(*read_whole_file(dir.path() / PREFS_FILE_NAME), R"({"max_shots":200.0})");
}

TEST(PrefsFile, ExactTextAndRoundTrip) {
  EXPECT_EQ(prefs_file_text(AppPrefs{}),
            "{\n"
            "  \"default_canvas\": \"webview\",\n"
            "  \"read_hook\": true,\n"
            "  \"max_shots\": 200,\n"
            "  \"retention_days\": 30,\n"
            "  \"update_alerts\": true,\n"
            "  \"webview_width\": 20,\n"
            "  \"update_autoswitch\": true\n"
            "}");
  TempDir dir;
  AppPrefs p{"zov\"q", false, 10, 0, false, 50, false};
  ASSERT_TRUE(save_prefs(dir.path(), p).ok());
  EXPECT_EQ(load_prefs(dir.path()), p);
}

TEST(ReadHookMarker, PathFollowsHome) {
  struct Case {
    const char* name;
    std::optional<std::string> home;
    std::string want;
  } cases[] = {
      {"set", "/tmp/h", "/tmp/h/.claude/hooks/.vistrel-read-hook-off"},
      {"unset", std::nullopt, "/home/kevo/.claude/hooks/.vistrel-read-hook-off"},
      {"not UTF-8", std::string("/tmp/\xFF"), "/home/kevo/.claude/hooks/.vistrel-read-hook-off"},
      {"empty", "", ".claude/hooks/.vistrel-read-hook-off"},
  };
  for (const auto& c : cases) {
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(read_hook_off_marker_path().string(), c.want) << c.name;
  }
}

TEST(ReadHookMarker, WrittenOnlyIntoAnExistingDirectoryAndRemoved) {
  TempDir home;
  ScopedEnv env("HOME", home.path().string());
  auto marker = home.path() / ".claude/hooks/.vistrel-read-hook-off";

  sync_read_hook_marker(false);  // no .claude/hooks yet: nothing, no error
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".claude"));

  std::filesystem::create_directories(marker.parent_path());
  sync_read_hook_marker(false);
  ASSERT_EQ(read_whole_file(marker), std::string("disabled via vistrel Preferences\n"));
  EXPECT_EQ(std::filesystem::file_size(marker), 33u);

  sync_read_hook_marker(true);
  EXPECT_FALSE(std::filesystem::exists(marker));
  sync_read_hook_marker(true);  // already gone: still quiet

  std::filesystem::remove_all(home.path() / ".claude");
  sync_read_hook_marker(false, /*create_dir=*/true);
  EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace
