// POST "/api/shots" and POST "/api/paste" over real HTTP against the broker's router.

#include <algorithm>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/whole_file.h"
#include "images/base64.h"
#include "images/png_meta.h"
#include "broker/paste_route.h"
#include "support/in_process_broker.h"
#include "support/png_fixtures.h"
#include "support/wait_until.h"

namespace {

using json = nlohmann::json;

using png_test::data_url;

// The broker's router in-process, with the canvas decision left to the routes.
class InProcessRoutes : public ::testing::Test {
 protected:
  std::filesystem::path data_dir() const { return broker_.data_dir(); }
  AppState& store() { return broker_.store(); }
  std::uint16_t port() const { return broker_.port(); }

  HttpReply post(std::string_view target, const json& body) {
    return broker_.post_json(target, body.dump());
  }
  HttpReply post_text(std::string_view target, std::string body) {
    return broker_.post_json(target, std::move(body));
  }
  /// Every file below the broker's temporary directory, relative to it, sorted.
  std::vector<std::string> files_below_tmp() const { return files_below(broker_.root()); }

  ScopedEnv no_force_{"VISTREL_NO_FORCE_OPEN", std::nullopt};
  InProcessBroker broker_;
};

std::string png(std::uint32_t w, std::uint32_t h) {
  return png_test::encode(png_test::uniform(w, h, 2, 8, {40, 80, 120}));
}

// Bytes that are no PNG (a JPEG start), as large as asked.
std::string jpeg_like(std::size_t n) {
  std::string s = "\xFF\xD8\xFF\xE0";
  s.resize(n, 'j');
  return s;
}

json inject_body(const std::string& channel, const std::string& image, json extra = json::object()) {
  json body{{"channel", channel}, {"image", image}, {"description", "a shot"}};
  body.update(extra);
  return body;
}

using InjectRoute = InProcessRoutes;

TEST_F(InjectRoute, StoresShrinksAndReportsSizes) {
  struct Case {
    const char* name;
    std::string image;
    json extra;
    std::uint32_t w, h;
    std::optional<std::uint32_t> original_w, original_h;
  } cases[] = {
      {"shrunk: the decoded size wins over the request's", png(2000, 1000),
       {{"orig_w", 4000}, {"orig_h", 2000}}, 1400, 700, 2000, 1000},
      {"1500 square stays", png(1500, 1500), json::object(), 1500, 1500, {}, {}},
      {"only orig_w given", png(1500, 1500), {{"orig_w", 3000}}, 1500, 1500, 3000, {}},
      {"one pixel too wide", png(1501, 10), json::object(), 1400, 9, 1501, 10},
      {"not a PNG is never shrunk", jpeg_like(3'000'000), json::object(), 0, 0, {}, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string channel = "sizes" + std::to_string(n++);
    HttpReply res = post("/api/shots", inject_body(channel, data_url(c.image), c.extra));
    ASSERT_EQ(res.result(), http::status::ok) << c.name << ": " << res.body();
    EXPECT_EQ(res[http::field::content_type], "application/json") << c.name;
    json answer = json::parse(res.body());
    EXPECT_EQ(answer["w"], c.w) << c.name;
    EXPECT_EQ(answer["h"], c.h) << c.name;
    EXPECT_EQ(answer.contains("original_w"), c.original_w.has_value()) << c.name;
    EXPECT_EQ(answer.contains("original_h"), c.original_h.has_value()) << c.name;
    if (c.original_w) {
      EXPECT_EQ(answer["original_w"], *c.original_w) << c.name;
    }
    if (c.original_h) {
      EXPECT_EQ(answer["original_h"], *c.original_h) << c.name;
    }
    EXPECT_EQ(answer["name"], "a-shot.png") << c.name;
    auto stored = read_whole_file(data_dir() / channel / "a-shot.png");
    ASSERT_TRUE(stored) << c.name;
    EXPECT_EQ(answer["bytes"], stored->size()) << c.name;
    EXPECT_EQ(answer["kb"], stored->size() / 1024) << c.name;
    EXPECT_EQ(answer["path"], (data_dir() / channel / "a-shot.png").string()) << c.name;
    PngSize size = png_dimensions(*stored);
    EXPECT_EQ(size.w, c.w) << c.name;
    EXPECT_EQ(size.h, c.h) << c.name;
    if (c.w == 0) {
      EXPECT_EQ(*stored, c.image) << c.name;
    }
  }
}

TEST_F(InjectRoute, AnswerHasEveryMemberInOrder) {
  ScopedEnv no_proxy("VSCODE_PROXY_URI", std::nullopt);  // announced all the same; no job opens it
  HttpReply res = post("/api/shots", inject_body("order", data_url(png(4, 3)),
                                             {{"source", "cli"}, {"filename", "given"}}));
  ASSERT_EQ(res.result(), http::status::ok) << res.body();
  // A name asked for without the extension is given it, as every shot's name has it.
  std::string path = (data_dir() / "order" / "given.png").string();
  EXPECT_EQ(res.body().substr(0, res.body().find(",\"hints\"")),
            R"({"ok":true,"id":1,"name":"given.png","path":")" + path +
                R"(","w":4,"h":3,"kb":0,"bytes":)" + std::to_string(png(4, 3).size()) +
                R"(,"viewers":0,"surfaces":[],"visible_viewers":0,"visible_surfaces":[],)"
                R"("surfacing":{"actions":[{"action":"force_open","canvas":"webview",)"
                R"("layout":"slim 20% right-side webview"}]})");
  json answer = json::parse(res.body());
  ASSERT_EQ(answer["hints"].size(), 1u);
  EXPECT_EQ(answer["hints"][0].get<std::string>().rfind("mini-skill [surfacing]: first shot in 'order'.", 0), 0u);
  auto entries = store().list_entries("order");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].source, "cli");
}

TEST_F(InjectRoute, RefusedImagesWriteNothing) {
  std::string broken = png(2000, 2000).substr(0, 33);  // signature and header only
  struct Case {
    const char* name;
    std::string image;
    http::status status;
    std::string body;  // the beginning
  } cases[] = {
      {"no comma", "data:image/png;base64", http::status::bad_request, "No comma in data URL"},
      {"not a data URL", "hello", http::status::bad_request, "Not a data URL"},
      {"bad base64", "data:image/png;base64,@@@@", http::status::bad_request,
       "Base64 decode error: "},
      {"large PNG that cannot be decoded", data_url(broken), http::status::internal_server_error,
       "Failed to decode PNG: "},
  };
  auto before = files_below_tmp();
  for (const auto& c : cases) {
    HttpReply res = post("/api/shots", inject_body("refused", c.image, {{"source", "desktop_screenshot"}}));
    EXPECT_EQ(res.result(), c.status) << c.name;
    EXPECT_EQ(res.body().rfind(c.body, 0), 0u) << c.name << ": " << res.body();
    EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8") << c.name;
  }
  EXPECT_EQ(files_below_tmp(), before);
  EXPECT_TRUE(store().list_entries("refused").empty());
  // No budget was spent: the first stored shot still gets both hints.
  json answer = json::parse(post("/api/shots", inject_body("refused", data_url(png(2, 2)),
                                                          {{"source", "desktop_screenshot"}}))
                                .body());
  EXPECT_EQ(answer["hints"].size(), 2u);
}

TEST_F(InjectRoute, BodyShapesAreCheckedBeforeAnythingHappens) {
  std::string url = data_url(png(2, 2));
  json twelve = json::array({"shape", url, "d", nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr});
  struct Case {
    const char* name;
    std::string body;
    http::status status;
    std::string contains;
  } cases[] = {
      {"array of twelve", twelve.dump(), http::status::ok, "\"ok\":true"},
      {"array of eleven", json::array({"shape", url, "d", nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr}).dump(),
       http::status::unprocessable_entity, "struct InjectRequest"},
      {"unknown members skipped, null means absent",
       inject_body("shape", url, {{"zzz", {1, 2}}, {"source", nullptr}, {"meta", nullptr}}).dump(),
       http::status::ok, "\"ok\":true"},
      {"missing description", json{{"channel", "shape"}, {"image", url}}.dump(),
       http::status::unprocessable_entity, "missing field `description`"},
      {"duplicate channel", R"({"channel":"a","channel":"b","image":"x","description":""})",
       http::status::unprocessable_entity, "duplicate field `channel`"},
      {"negative orig_w", inject_body("shape", url, {{"orig_w", -1}}).dump(),
       http::status::unprocessable_entity, "orig_w"},
      {"orig_w too large", inject_body("shape", url, {{"orig_w", 4294967296}}).dump(),
       http::status::unprocessable_entity, "orig_w"},
      {"popups not an array", inject_body("shape", url, {{"popups", {{"image", url}}}}).dump(),
       http::status::unprocessable_entity, "popups"},
      {"not JSON", "{", http::status::bad_request, ""},
  };
  for (const auto& c : cases) {
    HttpReply res = post_text("/api/shots", c.body);
    EXPECT_EQ(res.result(), c.status) << c.name << ": " << res.body();
    EXPECT_NE(res.body().find(c.contains), std::string::npos) << c.name << ": " << res.body();
  }
  EXPECT_EQ(store().list_entries("shape").size(), 2u);
}

TEST_F(InjectRoute, NamesFromOutsideStayOneComponent) {
  const std::string url = data_url(png(2, 2));
  const struct {
    const char* name;   // as written inside the JSON string
    bool bad_channel;   // refused as a channel too, not only as a file name
  } cases[] = {
      {"../x", true}, {"a/b", true}, {"..", true}, {".", true}, {"", true}, {"/abs", true},
      {R"(a\u0000b)", true},
      // The JSON escapes of "..", "../x" and "a/b" decode to the same names.
      {R"(\u002e\u002e)", true}, {R"(\u002e\u002e\u002fx)", true}, {R"(a\u002fb)", true},
      // One component, but its sidecar would be written over the image.
      {"shot.json", false},
  };
  const auto before = files_below_tmp();
  for (const auto& c : cases) {
    const std::string name = "\"" + std::string(c.name) + "\"";
    struct Try {
      const char* route;
      std::string body;
      const char* message;
    };
    std::vector<Try> tries{{"/api/shots",
                            R"({"channel":"ok","filename":)" + name + R"(,"image":")" + url + R"(","description":"d"})",
                            "Invalid file name"}};
    if (c.bad_channel) {
      tries.push_back({"/api/shots", R"({"channel":)" + name + R"(,"image":")" + url + R"(","description":"d"})",
                       "Invalid channel name"});
      tries.push_back({"/api/paste", R"({"channel":)" + name + R"(,"dataUrl":")" + url + R"("})",
                       "Invalid channel name"});
    }
    for (const auto& t : tries) {
      HttpReply res = post_text(t.route, t.body);
      EXPECT_EQ(res.result(), http::status::bad_request) << t.route << " " << c.name;
      EXPECT_EQ(res.body(), t.message) << t.route << " " << c.name;
      EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8") << t.route << " " << c.name;
    }
  }
  EXPECT_EQ(files_below_tmp(), before);
  EXPECT_TRUE(store().channel_names().empty());

  // A percent sign is an ordinary character: "..%2Fx" names one directory.
  HttpReply res = post("/api/shots", inject_body("..%2Fx", url));
  EXPECT_EQ(res.result(), http::status::ok) << res.body();
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "..%2Fx" / "a-shot.png"));
}

TEST_F(InjectRoute, ChildWindowsAndMetaAreStoredWithTheEntry) {
  std::string a = png(30, 20), b = png(5, 6);
  json popups = json::array({{{"image", data_url(a)}}, 5, {{"title", "x"}},
                             {{"image", data_url(b)}, {"title", "t"}}});
  HttpReply res = post("/api/shots", inject_body("kids", data_url(png(8, 8)),
                                             {{"filename", "s.png"}, {"popups", popups},
                                              {"meta", {{"k", 1}}}, {"thread", "T"},
                                              {"context", "C"}, {"source", "desktop_screenshot"}}));
  ASSERT_EQ(res.result(), http::status::ok) << res.body();
  EXPECT_EQ(json::parse(res.body())["hints"].size(), 1u) << "extras: no child-window hint";
  auto entries = store().list_entries("kids");
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_TRUE(entries[0].popups);
  EXPECT_EQ(entries[0].popups->dump(),
            R"([{"filename":"s__popup1.png","h":20,"kb":0,"w":30},)"
            R"({"filename":"s__popup4.png","h":6,"kb":0,"title":"t","w":5}])");
  EXPECT_EQ(read_whole_file(data_dir() / "kids" / "s__popup4.png"), b);
  EXPECT_EQ(entries[0].meta, (json{{"k", 1}}));
  EXPECT_EQ(entries[0].thread, "T");
  EXPECT_EQ(entries[0].context, "C");
}

TEST_F(InjectRoute, ChildWindowHintOnlyWithoutExtrasAndTwicePerChannel) {
  std::vector<std::size_t> given;
  for (int i = 0; i < 4; ++i) {
    json popups = i % 2 ? json::array() : json::array({1, {{"title", "no image"}}});
    HttpReply res = post("/api/shots", inject_body("meta-hint", data_url(png(2, 2)),
                                               {{"source", "desktop_screenshot"}, {"popups", popups}}));
    json answer = json::parse(res.body());
    std::size_t meta_hints = 0;
    for (const auto& h : answer.value("hints", json::array())) {
      meta_hints += h.get<std::string>().starts_with("mini-skill [child-windows]") ? 1 : 0;
    }
    given.push_back(meta_hints);
    EXPECT_FALSE(store().list_entries("meta-hint").back().popups) << i;
  }
  EXPECT_EQ(given, (std::vector<std::size_t>{1, 1, 0, 0}));
}

TEST_F(InjectRoute, DecisionReadsViewersNotesAndEnvironment) {
  auto actions = [&](const std::string& channel) {
    HttpReply res = post("/api/shots", inject_body(channel, data_url(png(2, 2))));
    return json::parse(res.body())["surfacing"]["actions"].dump();
  };
  store().set_canvas_note("notes", "webview");
  store().set_canvas_note("_app", "zov");
  EXPECT_EQ(actions("notes"),
            R"([{"action":"force_open","canvas":"zov","layout":"tab in the shared zov window"}])");
  store().clear_canvas_note("_app");
  ASSERT_TRUE(wait_until([&] { return broker_.tool_jobs() == 0; })) << "the force-open ends";
  {
    ScopedEnv off("VISTREL_NO_FORCE_OPEN", "");
    EXPECT_EQ(actions("notes"), "[]");
  }
  store().register_viewer("dual", 1, Viewer{"webview", std::nullopt, false});
  store().register_viewer("_all", 2, Viewer{"zov", "s1", true});
  HttpReply res = post("/api/shots", inject_body("dual", data_url(png(2, 2))));
  json answer = json::parse(res.body());
  EXPECT_EQ(answer["viewers"], 2);
  EXPECT_EQ(answer["surfaces"], (json{"webview", "zov"}));
  EXPECT_EQ(answer["visible_viewers"], 1);
  EXPECT_EQ(answer["visible_surfaces"], (json{"zov"}));
  EXPECT_EQ(answer["surfacing"].dump(),
            R"({"actions":[{"action":"zov_flash","cue":"orange taskbar flash","sessions":["s1"]},)"
            R"({"action":"webview_surface","cue":"tab pulled to front + orange alert",)"
            R"("tab":"Shots: dual"}]})");
}

TEST_F(InjectRoute, ConcurrentInjectsKeepEveryShot) {
  ScopedEnv cap("VISTREL_MAX_SHOTS", "100000");
  constexpr int kClients = 8, kShots = 50;
  struct Sent {
    std::uint64_t id;
    std::string name;
    std::string bytes;
  };
  std::vector<std::vector<Sent>> sent(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      HttpClient client(port());
      for (int i = 0; i < kShots; ++i) {
        std::string bytes = "shot " + std::to_string(c) + "/" + std::to_string(i);
        HttpReply res = client.post_json("/api/shots", inject_body("race", data_url(bytes)).dump());
        if (res.result() != http::status::ok) continue;
        json answer = json::parse(res.body());
        sent[c].push_back({answer["id"].get<std::uint64_t>(), answer["name"], bytes});
      }
    });
  }
  for (auto& t : clients) t.join();

  std::set<std::string> names;
  std::set<std::uint64_t> ids;
  for (int c = 0; c < kClients; ++c) {
    ASSERT_EQ(sent[c].size(), static_cast<std::size_t>(kShots)) << "client " << c;
    for (std::size_t i = 0; i < sent[c].size(); ++i) {
      const Sent& s = sent[c][i];
      if (i > 0) {
        EXPECT_GT(s.id, sent[c][i - 1].id) << "client " << c << " shot " << i;
      }
      names.insert(s.name);
      ids.insert(s.id);
      EXPECT_EQ(read_whole_file(data_dir() / "race" / s.name), s.bytes) << s.name;
    }
  }
  const std::size_t total = kClients * kShots;
  EXPECT_EQ(names.size(), total);
  EXPECT_EQ(ids.size(), total);
  EXPECT_EQ(*ids.begin(), 1u);
  EXPECT_EQ(*ids.rbegin(), total);
  EXPECT_TRUE(names.contains("a-shot.png"));
  EXPECT_TRUE(names.contains("a-shot-99.png"));
  auto entries = store().list_entries("race");
  ASSERT_EQ(entries.size(), total);
  for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].id, entries[i].id);
  std::size_t pngs = 0, sidecars = 0;
  for (const auto& e : std::filesystem::directory_iterator(data_dir() / "race")) {
    (e.path().extension() == ".png" ? pngs : sidecars) += 1;
  }
  EXPECT_EQ(pngs, total);
  EXPECT_EQ(sidecars, total);
}

using PasteRoute = InProcessRoutes;

TEST_F(PasteRoute, StoresAndDescribesPastedImages) {
  std::string small = png(1000, 800);
  struct Case {
    const char* name;
    json body;
    std::string description;  // "" = check the prefix only
    std::uint32_t w, h;
    bool shrunk;
  } cases[] = {
      {"small PNG", {{"channel", "p1"}, {"dataUrl", data_url(small)}},
       "Clipboard paste (1000x800, " + std::to_string(small.size() / 1024) + " KB)", 1000, 800,
       false},
      {"wide PNG", {{"channel", "p2"}, {"dataUrl", data_url(png(2800, 1400))}, {"description", nullptr}},
       "", 1400, 700, true},
      {"one pixel too wide", json::array({"p3", data_url(png(1401, 1)), nullptr}), "", 1400, 1, true},
      {"JPEG-like", {{"channel", "p4"}, {"dataUrl", data_url(jpeg_like(1536))}},
       "Clipboard paste (0x0, 2 KB)", 0, 0, false},
      {"given description", {{"channel", "p5"}, {"dataUrl", data_url(small)}, {"description", ""}},
       "", 1000, 800, false},
  };
  store().register_viewer("p1", 1, Viewer{"webview", std::nullopt, true});
  for (const auto& c : cases) {
    HttpReply res = post("/api/paste", c.body);
    ASSERT_EQ(res.result(), http::status::ok) << c.name << ": " << res.body();
    json answer = json::parse(res.body());
    EXPECT_FALSE(answer.contains("surfacing")) << c.name;
    EXPECT_FALSE(answer.contains("hints")) << c.name;
    EXPECT_EQ(answer["w"], c.w) << c.name;
    EXPECT_EQ(answer["h"], c.h) << c.name;
    EXPECT_EQ(answer.contains("original_w"), c.shrunk) << c.name;
    EXPECT_EQ(answer.contains("original_h"), c.shrunk) << c.name;
    std::string channel = c.body.is_array() ? c.body[0] : c.body["channel"];
    auto entries = store().list_entries(channel);
    ASSERT_EQ(entries.size(), 1u) << c.name;
    EXPECT_EQ(entries[0].source, "clipboard") << c.name;
    if (!c.description.empty()) {
      EXPECT_EQ(entries[0].description, c.description) << c.name;
    }
    if (c.shrunk) {
      EXPECT_EQ(entries[0].description.rfind("Clipboard paste (resized from ", 0), 0u) << c.name;
    }
  }
  EXPECT_EQ(json::parse(post("/api/paste", cases[0].body).body())["viewers"], 1);
  auto wide = store().list_entries("p2")[0];
  EXPECT_EQ(wide.description, "Clipboard paste (resized from 2800x1400, " +
                                  std::to_string(rounded_kb(png(2800, 1400).size())) +
                                  " KB to 1400x700, " + std::to_string(rounded_kb(wide.bytes)) +
                                  " KB)");
  auto empty = store().list_entries("p5")[0];
  EXPECT_EQ(empty.description, "");
  EXPECT_TRUE(empty.filename.starts_with("shot-")) << empty.filename;
}

TEST_F(PasteRoute, GivenDescriptionNamesTheFileAndRefusalsWriteNothing) {
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    json answer = json::parse(post("/api/paste", json{{"channel", "named"}, {"dataUrl", data_url(png(3, 3))},
                                                      {"description", "x"}}).body());
    names.push_back(answer["name"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"x.png", "x-2.png"}));

  auto before = files_below_tmp();
  struct Case {
    const char* name;
    std::string body;
    http::status status;
  } cases[] = {
      {"no comma", json{{"channel", "named"}, {"dataUrl", "data:x"}}.dump(), http::status::bad_request},
      {"array of two", json::array({"named", data_url(png(3, 3))}).dump(),
       http::status::unprocessable_entity},
      {"missing dataUrl", json{{"channel", "named"}}.dump(), http::status::unprocessable_entity},
      {"broken large PNG", json{{"channel", "named"}, {"dataUrl", data_url(png(1600, 10).substr(0, 33))}}.dump(),
       http::status::internal_server_error},
  };
  for (const auto& c : cases) {
    HttpReply res = post_text("/api/paste", c.body);
    EXPECT_EQ(res.result(), c.status) << c.name << ": " << res.body();
  }
  EXPECT_EQ(files_below_tmp(), before);
}

}  // namespace
