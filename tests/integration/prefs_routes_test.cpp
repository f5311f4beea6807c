// "/api/prefs" over real HTTP: the two answers, the checks, the marker, the file, and
// patches sent at the same time.

#include <thread>

#include <gtest/gtest.h>

#include "common/whole_file.h"
#include "store/prefs.h"
#include "support/in_process_broker.h"

namespace fs = std::filesystem;
namespace http = boost::beast::http;

namespace {

constexpr const char* kDefaultsRecord =
    R"({"default_canvas":"webview","read_hook":true,"max_shots":200,"retention_days":30,)"
    R"("update_alerts":true,"webview_width":20,"update_autoswitch":true})";

class PrefsRoutes : public ::testing::Test {
 protected:
  fs::path prefs_file() const { return server_.data_dir() / ".prefs.json"; }
  fs::path marker() const { return server_.home() / ".claude" / "hooks" / ".vistrel-read-hook-off"; }
  std::optional<std::string> prefs_text() const {
    auto text = read_whole_file(prefs_file());
    return text ? std::optional<std::string>(*text) : std::nullopt;
  }

  InProcessBroker server_;
};

TEST_F(PrefsRoutes, ReportsTheDefaultsInDeclarationOrder) {
  auto reply = server_.get("/api/prefs");
  EXPECT_EQ(reply.result(), http::status::ok);
  EXPECT_EQ(reply[http::field::content_type], "application/json");
  EXPECT_EQ(reply.body(), kDefaultsRecord);
}

struct PatchCase {
  const char* name;
  const char* body;
  const char* error;  // nullptr: accepted
};

TEST_F(PrefsRoutes, ChecksValuesInOrderAndChangesNothingOnRefusal) {
  const PatchCase cases[] = {
      {"max_shots low edge", R"({"max_shots":10})", nullptr},
      {"max_shots high edge", R"({"max_shots":5000})", nullptr},
      {"max_shots below", R"({"max_shots":9})", "max_shots must be 10-5000"},
      {"max_shots above", R"({"max_shots":5001})", "max_shots must be 10-5000"},
      {"width low edge", R"({"webview_width":10})", nullptr},
      {"width high edge", R"({"webview_width":50})", nullptr},
      {"width below", R"({"webview_width":9})", "webview_width must be 10-50 (percent)"},
      {"width above", R"({"webview_width":51})", "webview_width must be 10-50 (percent)"},
      {"retention off", R"({"retention_days":0})", nullptr},
      {"retention high edge", R"({"retention_days":3650})", nullptr},
      {"retention above", R"({"retention_days":3651})",
       "retention_days must be 0-3650 (0 = never)"},
      {"canvas zov", R"({"default_canvas":"zov"})", nullptr},
      {"canvas case", R"({"default_canvas":"Webview"})", "default_canvas must be zov|webview"},
      {"width before retention", R"({"webview_width":5,"retention_days":4000})",
       "webview_width must be 10-50 (percent)"},
      {"canvas before max_shots", R"({"default_canvas":"x","max_shots":1})",
       "default_canvas must be zov|webview"},
      {"max_shots before width", R"({"webview_width":5,"max_shots":1})",
       "max_shots must be 10-5000"},
      {"good fields before a bad one",
       R"({"read_hook":false,"max_shots":100,"retention_days":9999})",
       "retention_days must be 0-3650 (0 = never)"},
  };
  for (const auto& c : cases) {
    std::optional<std::string> file_before = prefs_text();
    bool marker_before = fs::exists(marker());
    AppPrefs before = server_.store().get_prefs();
    auto reply = server_.post_json("/api/prefs", c.body);
    EXPECT_EQ(reply.result(), http::status::ok) << c.name;
    auto answer = reply_json(reply);
    if (c.error) {
      EXPECT_EQ(reply.body(), std::string(R"({"error":")") + c.error + R"(","ok":false})")
          << c.name;
      EXPECT_EQ(prefs_text(), file_before) << c.name;
      EXPECT_EQ(fs::exists(marker()), marker_before) << c.name;
      EXPECT_EQ(server_.store().get_prefs(), before) << c.name;
    } else {
      EXPECT_EQ(answer["ok"], true) << c.name << ": " << reply.body();
      EXPECT_EQ(prefs_text(), prefs_file_text(server_.store().get_prefs())) << c.name;
    }
  }
  AppPrefs last = server_.store().get_prefs();
  EXPECT_EQ(last.max_shots, 5000u);
  EXPECT_EQ(last.webview_width, 50u);
  EXPECT_EQ(last.retention_days, 3650u);
  EXPECT_EQ(last.default_canvas, "zov");
  EXPECT_TRUE(last.read_hook);
}

TEST_F(PrefsRoutes, AnswersTheNewPrefsWithSortedKeysAndWritesTheFile) {
  auto reply = server_.post_json("/api/prefs", R"({"max_shots":300,"update_autoswitch":false})");
  EXPECT_EQ(reply.body(),
            R"({"ok":true,"prefs":{"default_canvas":"webview","max_shots":300,"read_hook":true,)"
            R"("retention_days":30,"update_alerts":true,"update_autoswitch":false,)"
            R"("webview_width":20}})");
  EXPECT_EQ(prefs_text(),
            "{\n  \"default_canvas\": \"webview\",\n  \"read_hook\": true,\n  \"max_shots\": 300,\n"
            "  \"retention_days\": 30,\n  \"update_alerts\": true,\n  \"webview_width\": 20,\n"
            "  \"update_autoswitch\": false\n}");
  EXPECT_EQ(server_.get("/api/prefs").body(),
            R"({"default_canvas":"webview","read_hook":true,"max_shots":300,"retention_days":30,)"
            R"("update_alerts":true,"webview_width":20,"update_autoswitch":false})");
  EXPECT_EQ(load_prefs(server_.data_dir()), server_.store().get_prefs());
}

TEST_F(PrefsRoutes, EmptyAndNullPatchesRewriteTheFileWithTheCurrentValues) {
  for (const char* body : {"{}", R"({"update_alerts":null})",
                           "[null,null,null,null,null,null,null]"}) {
    fs::remove(prefs_file());
    auto reply = server_.post_json("/api/prefs", body);
    EXPECT_EQ(reply_json(reply)["ok"], true) << body;
    EXPECT_EQ(prefs_text(), prefs_file_text(AppPrefs{})) << body;
    EXPECT_EQ(server_.get("/api/prefs").body(), kDefaultsRecord) << body;
  }
}

TEST_F(PrefsRoutes, ReadsAnArrayOfExactlySevenByPosition) {
  auto reply = server_.post_json("/api/prefs", R"(["zov",null,50,null,false,30,null])");
  auto prefs = reply_json(reply)["prefs"];
  EXPECT_EQ(prefs["default_canvas"], "zov");
  EXPECT_EQ(prefs["max_shots"], 50);
  EXPECT_EQ(prefs["update_alerts"], false);
  EXPECT_EQ(prefs["webview_width"], 30);
  for (const char* body : {R"(["zov"])", R"([null,null,null,null,null,null,null,null])"}) {
    EXPECT_NE(server_.post_json("/api/prefs", body).result(), http::status::ok) << body;
  }
}

TEST_F(PrefsRoutes, ReadHookFollowsTheMarkerAndCreatesItsDirectory) {
  ASSERT_FALSE(fs::exists(marker().parent_path()));
  auto off = reply_json(server_.post_json("/api/prefs", R"({"read_hook":false})"));
  EXPECT_EQ(off["prefs"]["read_hook"], false);
  EXPECT_EQ(read_whole_file(marker()), "disabled via vistrel Preferences\n");
  // Any accepted patch keeps the marker in step, also without read_hook in it.
  fs::remove(marker());
  server_.post_json("/api/prefs", R"({"max_shots":20})");
  EXPECT_TRUE(fs::exists(marker()));
  server_.post_json("/api/prefs", R"({"read_hook":true})");
  EXPECT_FALSE(fs::exists(marker()));
}

struct RejectionCase {
  const char* name;
  const char* body;
  const char* content_type;
  http::status status;
  const char* detail;  // a part of the plain-text answer
};

TEST_F(PrefsRoutes, RefusesUnreadableBodiesBeforeAnyCheck) {
  const RejectionCase cases[] = {
      {"width beyond 8 bits", R"({"webview_width":256})", "application/json",
       http::status::unprocessable_entity, "webview_width"},
      {"negative max_shots", R"({"max_shots":-1})", "application/json",
       http::status::unprocessable_entity, "max_shots"},
      {"wrong type", R"({"read_hook":"no"})", "application/json",
       http::status::unprocessable_entity, "read_hook"},
      {"duplicate key", R"({"max_shots":20,"max_shots":30})", "application/json",
       http::status::unprocessable_entity, "duplicate field `max_shots`"},
      {"not an object", R"("zov")", "application/json", http::status::unprocessable_entity,
       "expected struct PrefsPatch"},
      {"short array", R"(["zov"])", "application/json", http::status::unprocessable_entity,
       "PrefsPatch"},
      {"syntax", R"({"max_shots":)", "application/json", http::status::bad_request, ""},
      {"content type", R"({"max_shots":20})", "text/plain", http::status::unsupported_media_type,
       ""},
  };
  for (const auto& c : cases) {
    auto reply = server_.request(http::verb::post, "/api/prefs", c.body, c.content_type);
    EXPECT_EQ(reply.result(), c.status) << c.name << ": " << reply.body();
    EXPECT_NE(reply.body().find(c.detail), std::string::npos) << c.name << ": " << reply.body();
  }
  EXPECT_FALSE(fs::exists(prefs_file()));
  EXPECT_EQ(server_.store().get_prefs(), AppPrefs{});
}

// Two clients each change their own field at the same moment; neither change is lost.
TEST_F(PrefsRoutes, ConcurrentPatchesKeepEachOthersFields) {
  for (int round = 0; round < 40; ++round) {
    std::uint64_t shots = 10 + round;
    std::uint64_t days = round;
    std::thread a([&] {
      server_.post_json("/api/prefs", R"({"max_shots":)" + std::to_string(shots) + "}");
    });
    std::thread b([&] {
      server_.post_json("/api/prefs", R"({"retention_days":)" + std::to_string(days) + "}");
    });
    a.join();
    b.join();
    AppPrefs now = server_.store().get_prefs();
    ASSERT_EQ(now.max_shots, shots) << "round " << round;
    ASSERT_EQ(now.retention_days, days) << "round " << round;
    ASSERT_EQ(load_prefs(server_.data_dir()), now) << "round " << round;
  }
}

}  // namespace
