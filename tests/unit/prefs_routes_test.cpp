#include "broker/prefs_routes.h"

#include <gtest/gtest.h>

namespace {

struct PatchCase {
  const char* name;
  PrefsPatch patch;
  const char* error;  // nullptr: accepted
  AppPrefs expected;  // when accepted
};

AppPrefs with(void (*change)(AppPrefs&)) {
  AppPrefs prefs;
  change(prefs);
  return prefs;
}

TEST(ApplyPrefsPatch, ChecksEachValueInOrderWithItsMessage) {
  const PatchCase cases[] = {
      {"empty patch keeps all", {}, nullptr, AppPrefs{}},
      {"canvas zov", {.default_canvas = "zov"}, nullptr,
       with([](AppPrefs& p) { p.default_canvas = "zov"; })},
      {"canvas upper case", {.default_canvas = "ZOV"}, "default_canvas must be zov|webview", {}},
      {"canvas empty", {.default_canvas = ""}, "default_canvas must be zov|webview", {}},
      {"read hook off", {.read_hook = false}, nullptr,
       with([](AppPrefs& p) { p.read_hook = false; })},
      {"max shots 10", {.max_shots = 10}, nullptr, with([](AppPrefs& p) { p.max_shots = 10; })},
      {"max shots 5000", {.max_shots = 5000}, nullptr,
       with([](AppPrefs& p) { p.max_shots = 5000; })},
      {"max shots 9", {.max_shots = 9}, "max_shots must be 10-5000", {}},
      {"max shots 5001", {.max_shots = 5001}, "max_shots must be 10-5000", {}},
      {"max shots huge", {.max_shots = UINT64_MAX}, "max_shots must be 10-5000", {}},
      {"retention 0", {.retention_days = 0}, nullptr,
       with([](AppPrefs& p) { p.retention_days = 0; })},
      {"retention 3650", {.retention_days = 3650}, nullptr,
       with([](AppPrefs& p) { p.retention_days = 3650; })},
      {"retention 3651", {.retention_days = 3651}, "retention_days must be 0-3650 (0 = never)", {}},
      {"width 10", {.webview_width = 10}, nullptr,
       with([](AppPrefs& p) { p.webview_width = 10; })},
      {"width 50", {.webview_width = 50}, nullptr,
       with([](AppPrefs& p) { p.webview_width = 50; })},
      {"width 9", {.webview_width = 9}, "webview_width must be 10-50 (percent)", {}},
      {"width 51", {.webview_width = 51}, "webview_width must be 10-50 (percent)", {}},
      {"booleans set", {.update_alerts = false, .update_autoswitch = false}, nullptr,
       with([](AppPrefs& p) {
         p.update_alerts = false;
         p.update_autoswitch = false;
       })},
      {"canvas reported before max shots", {.default_canvas = "x", .max_shots = 1},
       "default_canvas must be zov|webview", {}},
      {"max shots reported before width", {.max_shots = 1, .webview_width = 1},
       "max_shots must be 10-5000", {}},
      {"width reported before retention", {.retention_days = 4000, .webview_width = 5},
       "webview_width must be 10-50 (percent)", {}},
      {"all bad: canvas first",
       {.default_canvas = "x", .max_shots = 1, .retention_days = 9999, .webview_width = 1},
       "default_canvas must be zov|webview", {}},
  };
  for (const auto& c : cases) {
    Result<AppPrefs> result = apply_prefs_patch(AppPrefs{}, c.patch);
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
    } else {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
      EXPECT_EQ(*result, c.expected) << c.name;
    }
  }
}

TEST(ApplyPrefsPatch, KeepsLoadedValuesOutsideTheRangesWhenNotPatched) {
  AppPrefs loaded;
  loaded.max_shots = 3;
  loaded.default_canvas = "other";
  Result<AppPrefs> result = apply_prefs_patch(loaded, PrefsPatch{.read_hook = false});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->max_shots, 3u);
  EXPECT_EQ(result->default_canvas, "other");
}

TEST(PrefsJson, RecordInDeclarationOrderValueSorted) {
  AppPrefs prefs;
  prefs.default_canvas = "zov";
  prefs.webview_width = 35;
  EXPECT_EQ(prefs_record_json(prefs).dump(),
            R"({"default_canvas":"zov","read_hook":true,"max_shots":200,"retention_days":30,)"
            R"("update_alerts":true,"webview_width":35,"update_autoswitch":true})");
  EXPECT_EQ(prefs_value_json(prefs).dump(),
            R"({"default_canvas":"zov","max_shots":200,"read_hook":true,"retention_days":30,)"
            R"("update_alerts":true,"update_autoswitch":true,"webview_width":35})");
}

struct ReadCase {
  const char* name;
  const char* body;
  bool ok;
  const char* detail;  // part of the refusal
};

TEST(PrefsPatchRecord, ReadsObjectsAndArraysOfSeven) {
  const ReadCase cases[] = {
      {"object", R"({"max_shots":20,"unknown":[{"x":1}]})", true, ""},
      {"nulls are absent", R"({"default_canvas":null,"webview_width":null})", true, ""},
      {"array of seven", R"(["zov",true,20,0,false,15,true])", true, ""},
      {"array of six", R"(["zov",true,20,0,false,15])", false, "PrefsPatch"},
      {"width 256", R"({"webview_width":256})", false, "webview_width"},
      {"negative retention", R"({"retention_days":-1})", false, "retention_days"},
      {"fractional max", R"({"max_shots":20.5})", false, "max_shots"},
      {"string", R"("x")", false, "expected struct PrefsPatch"},
      {"duplicate", R"({"read_hook":true,"read_hook":false})", false,
       "duplicate field `read_hook`"},
  };
  for (const auto& c : cases) {
    auto read = read_json_record<PrefsPatch>(c.body);
    const Status* error = read.ok() ? nullptr : &read.status();
    EXPECT_EQ(error == nullptr, c.ok) << c.name;
    if (error) {
      EXPECT_NE(error->message().find(c.detail), std::string::npos) << c.name << ": "
                                                                  << error->message();
    }
  }
  auto read = read_json_record<PrefsPatch>(R"(["zov",null,20,null,null,15,null])");
  const PrefsPatch& patch = read.value();
  EXPECT_EQ(patch.default_canvas, "zov");
  EXPECT_FALSE(patch.read_hook);
  EXPECT_EQ(patch.max_shots, 20u);
  EXPECT_EQ(patch.webview_width, 15);
  EXPECT_FALSE(patch.update_autoswitch);
}

}  // namespace
