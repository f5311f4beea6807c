#include "cli/cmd_inject_checks.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/png_fixtures.h"

namespace {

using nlohmann::json;
using png_test::png_header;

/// A reader over named in-memory files that records what it was asked for.
struct FakeFiles {
  std::map<std::string, std::string> files;
  std::vector<std::string> asked;

  FileReader reader() {
    return [this](const std::string& path) -> Result<std::string> {
      asked.push_back(path);
      const auto it = files.find(path);
      if (it == files.end()) return Result<std::string>::failure("No such file or directory (os error 2)");
      return it->second;
    };
  }
};

TEST(InjectChecks, DescriptionLengthCountsUtf8Bytes) {
  struct Case {
    const char* name;
    std::optional<std::string> desc;
    bool refused;
  } cases[] = {
      {"six bytes", "abcdef", false},
      {"five bytes", "short", true},
      {"empty", "", true},
      {"two three-byte characters", "\xE2\x80\x94\xE2\x80\x94", false},
      {"absent", std::nullopt, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!inject_description_problem(c.desc).empty(), c.refused) << c.name;
    EXPECT_EQ(!paste_description_problem(c.desc).empty(), c.refused) << c.name;
  }
}

TEST(InjectChecks, DescriptionRefusalLines) {
  const ConsoleLines missing_inject = inject_description_problem(std::nullopt);
  ASSERT_EQ(missing_inject.size(), 3u);
  EXPECT_EQ(missing_inject[0], (ConsoleLine{LineKind::Error, "Missing --desc flag. Every screenshot needs a description."}));
  EXPECT_EQ(missing_inject[2].text,
            "Example: vistrel inject -c my-project -d \"Homepage after nav redesign\" -s zov_screenshot file.png");

  const ConsoleLines short_inject = inject_description_problem("short");
  ASSERT_EQ(short_inject.size(), 4u);
  EXPECT_EQ(short_inject[0], (ConsoleLine{LineKind::Error, "Description too short: \"short\""}));
  EXPECT_EQ(short_inject[2].text, "Example: --desc \"PCB board layout after routing power traces\"");

  const ConsoleLines missing_paste = paste_description_problem(std::nullopt);
  ASSERT_EQ(missing_paste.size(), 2u);
  EXPECT_EQ(missing_paste[1], (ConsoleLine{LineKind::Hint, "Example: vistrel paste -c my-project -d \"Full page "
                                                           "screenshot resized for AI\" file.png"}));
  const ConsoleLines short_paste = paste_description_problem("tiny");
  ASSERT_EQ(short_paste.size(), 2u);
  EXPECT_EQ(short_paste[0].text, "Description too short: \"tiny\"");
  EXPECT_EQ(short_paste[1].text,
            "Write a specific description. Example: --desc \"Schematic after adding decoupling caps\"");
}

struct SizeCase {
  const char* name;
  OrigSizeInputs in;
  std::optional<OrigSize> size;
  std::string first_line;  ///< empty: not refused
};

TEST(InjectChecks, OriginalSizeRules) {
  const auto inputs = [](std::string file) {
    OrigSizeInputs in;
    in.file = std::move(file);
    return in;
  };
  auto with = [](OrigSizeInputs in, auto change) {
    change(in);
    return in;
  };
  const SizeCase cases[] = {
      {"orig-file wins", with(inputs("small.png"), [](auto& i) { i.orig_file = "orig.png"; i.orig_w = 1; i.orig_h = 2; }),
       OrigSize{3000, 2000}, ""},
      {"orig-file missing, even with sizes",
       with(inputs("small.png"), [](auto& i) { i.orig_file = "gone.png"; i.orig_w = 1; i.orig_h = 2; }),
       std::nullopt, "Failed to read --orig-file gone.png: No such file or directory (os error 2)"},
      {"orig-file not a PNG", with(inputs("small.png"), [](auto& i) { i.orig_file = "notes.txt"; }), std::nullopt,
       "--orig-file notes.txt is not a readable PNG."},
      {"both options", with(inputs("gone.png"), [](auto& i) { i.orig_w = 800; i.orig_h = 600; }), OrigSize{800, 600}, ""},
      {"width alone", with(inputs("small.png"), [](auto& i) { i.orig_w = 800; }), std::nullopt,
       "Give BOTH --orig-w and --orig-h, or use --orig-file, or --native."},
      {"height alone from the document", with(inputs("small.png"), [](auto& i) { i.meta_h = 600; }), std::nullopt,
       "Give BOTH --orig-w and --orig-h, or use --orig-file, or --native."},
      {"option plus document", with(inputs("small.png"), [](auto& i) { i.orig_w = 800; i.meta_h = 600; }),
       OrigSize{800, 600}, ""},
      {"options beat the document",
       with(inputs("small.png"), [](auto& i) { i.orig_w = 1000; i.orig_h = 700; i.meta_w = 1; i.meta_h = 2; }),
       OrigSize{1000, 700}, ""},
      {"document alone", with(inputs("small.png"), [](auto& i) { i.meta_w = 2560; i.meta_h = 1440; }),
       OrigSize{2560, 1440}, ""},
      {"standard input is not inspected", inputs("-"), std::nullopt, ""},
      {"small PNG refused", inputs("small.png"), std::nullopt,
       "Original resolution required — refusing to inject 1200x800 blind."},
      {"small PNG native", with(inputs("small.png"), [](auto& i) { i.native = true; }), OrigSize{1200, 800}, ""},
      {"native ignored beside sizes", with(inputs("small.png"), [](auto& i) { i.native = true; i.orig_w = 5; i.orig_h = 6; }),
       OrigSize{5, 6}, ""},
      {"large PNG left to the broker", inputs("large.png"), std::nullopt, ""},
      {"1500 square refused", inputs("edge.png"), std::nullopt,
       "Original resolution required — refusing to inject 1500x1500 blind."},
      {"wide 1501", inputs("wide.png"), std::nullopt, ""},
      {"tall 1501", inputs("tall.png"), std::nullopt, ""},
      {"not a PNG", inputs("notes.txt"), std::nullopt, ""},
      {"not a PNG native", with(inputs("notes.txt"), [](auto& i) { i.native = true; }), std::nullopt, ""},
      {"FILE missing", inputs("gone.png"), std::nullopt,
       "Failed to read gone.png: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    FakeFiles disk;
    disk.files = {{"small.png", png_header(1200, 800)}, {"orig.png", png_header(3000, 2000)},
                  {"large.png", png_header(1600, 900)}, {"edge.png", png_header(1500, 1500)},
                  {"wide.png", png_header(1501, 10)},   {"tall.png", png_header(10, 1501)},
                  {"notes.txt", "plain text, no image"}};
    const auto decided = decide_original_size(c.in, disk.reader());
    if (c.first_line.empty()) {
      ASSERT_FALSE(decided.refused()) << c.name << ": " << decided.lines.at(0).text;
      EXPECT_EQ(decided.value->size, c.size) << c.name;
      EXPECT_TRUE(decided.lines.empty()) << c.name;
    } else {
      ASSERT_TRUE(decided.refused()) << c.name;
      ASSERT_FALSE(decided.lines.empty()) << c.name;
      EXPECT_EQ(decided.lines[0], (ConsoleLine{LineKind::Error, c.first_line})) << c.name;
    }
    if (c.in.file == "-") {
      EXPECT_TRUE(disk.asked.empty()) << c.name;
    }
  }
}

TEST(InjectChecks, BlindRefusalLinesLineUpTheirExplanations) {
  FakeFiles disk;
  disk.files = {{"shot.png", png_header(1200, 800)}};
  OrigSizeInputs in;
  in.file = "shot.png";
  const auto decided = decide_original_size(in, disk.reader());
  ASSERT_TRUE(decided.refused());
  ASSERT_EQ(decided.lines.size(), 9u);
  for (std::size_t i = 1; i < 9; ++i) EXPECT_EQ(decided.lines[i].kind, LineKind::Hint);
  EXPECT_EQ(decided.lines[1].text, "Resizing before inject is fine and expected — oversized images crash Claude's");
  EXPECT_EQ(decided.lines[4].text, "  --orig-w <W> --orig-h <H>            (the original dimensions)");
  EXPECT_EQ(decided.lines[5].text,
            "  --orig-file <the original image>     (vistrel measures it — keep the original around)");
  EXPECT_EQ(decided.lines[6].text, "  --native                             (only if this image was NOT resized)");
  for (std::size_t i = 4; i <= 6; ++i) EXPECT_EQ(decided.lines[i].text.find('('), 39u) << i;
  EXPECT_EQ(decided.lines[8].text,
            "the pre-resize dimensions (and keep the full-res file available for --orig-file).");
}

TEST(InjectChecks, FileBytesReadByTheRulesAreKept) {
  FakeFiles disk;
  disk.files = {{"big.png", png_header(4000, 3000)}};
  OrigSizeInputs in;
  in.file = "big.png";
  const auto decided = decide_original_size(in, disk.reader());
  ASSERT_FALSE(decided.refused());
  EXPECT_EQ(decided.value->file_bytes, png_header(4000, 3000));
}

TEST(InjectChecks, DataUrlIsPngBase64) {
  EXPECT_EQ(png_data_url("abcd"), "data:image/png;base64,YWJjZA==");
  EXPECT_EQ(png_data_url(""), "data:image/png;base64,");
}

TEST(InjectChecks, ShotMetaObjectCopiesItsKnownKeys) {
  const json doc = {{"shotId", "s-1"}, {"coordMap", {{"x", 1}}}, {"ownedPopupCount", 2}, {"width", 800},
                    {"origWidth", 1600}, {"_popups_note", "two"}, {"extra", true}};
  const json meta = shot_meta_object(doc);
  EXPECT_EQ(meta, json::parse(R"({"shotId":"s-1","coordMap":{"x":1},"ownedPopupCount":2,"width":800,
      "height":null,"origWidth":1600,"origHeight":null,"note":"two"})"));
  const json nulls = shot_meta_object(json::array({1, 2}));
  EXPECT_EQ(nulls.size(), 8u);
  for (const auto& [key, value] : nulls.items()) EXPECT_TRUE(value.is_null()) << key;
}

TEST(InjectChecks, MetaIngestionReadsChildWindows) {
  FakeFiles disk;
  disk.files = {
      {"meta.json", R"({"shotId":"main","origWidth":2400,"origHeight":1350,"screenshots":[
          {"localSafePath":"a.png","localFullPath":"ignored.png","hwnd":17,"title":"Menu","kind":"dropdown"},
          {"localSafePath":5,"localFullPath":"b.png"},
          {"localFullPath":"gone.png"},
          {"title":"no path"},
          "not an object",
          {"localFullPath":"c.png","shotId":"c","coordMap":[1,2]}]})"},
      {"a.png", "AAA"},
      {"b.png", "BBB"},
      {"c.png", "CCC"},
  };
  const auto ingest = ingest_meta("meta.json", disk.reader());
  ASSERT_FALSE(ingest.refused());
  EXPECT_EQ(ingest.lines, (ConsoleLines{{LineKind::Warn, "child-window img gone.png unreadable (No such file or "
                                                         "directory (os error 2)) — skipped"}}));
  EXPECT_EQ(ingest.value->orig_w, 2400u);
  EXPECT_EQ(ingest.value->orig_h, 1350u);
  EXPECT_EQ(ingest.value->meta["shotId"], "main");
  ASSERT_TRUE(ingest.value->popups.has_value());
  EXPECT_EQ(*ingest.value->popups, json::parse(R"([
      {"image":"data:image/png;base64,QUFB","hwnd":17,"title":"Menu","kind":"dropdown","shotId":null,"coordMap":null},
      {"image":"data:image/png;base64,Q0ND","hwnd":null,"title":null,"kind":null,"shotId":"c","coordMap":[1,2]}])"));
}

TEST(InjectChecks, MetaIngestionEdgeCases) {
  struct Case {
    const char* name;
    std::string doc;
    bool has_popups;
    std::optional<std::uint32_t> orig_w, orig_h;
  } cases[] = {
      {"no child readable", R"({"screenshots":[{"localFullPath":"gone.png"}]})", false, {}, {}},
      {"empty list", R"({"screenshots":[]})", false, {}, {}},
      {"screenshots not a list", R"({"screenshots":{"localFullPath":"a.png"}})", false, {}, {}},
      {"not an object", R"([1,2,3])", false, {}, {}},
      {"sizes of other types", R"({"origWidth":-5,"origHeight":"600"})", false, {}, {}},
      {"fractional size", R"({"origWidth":800.5,"origHeight":600})", false, {}, 600u},
      {"low 32 bits", R"({"origWidth":4294967297,"origHeight":0})", false, 1u, 0u},
  };
  for (const auto& c : cases) {
    FakeFiles disk;
    disk.files = {{"meta.json", c.doc}, {"a.png", "AAA"}};
    const auto ingest = ingest_meta("meta.json", disk.reader());
    ASSERT_FALSE(ingest.refused()) << c.name;
    EXPECT_EQ(ingest.value->popups.has_value(), c.has_popups) << c.name;
    EXPECT_EQ(ingest.value->orig_w, c.orig_w) << c.name;
    EXPECT_EQ(ingest.value->orig_h, c.orig_h) << c.name;
    EXPECT_EQ(ingest.value->meta.size(), 8u) << c.name;
  }
}

TEST(InjectChecks, MetaIngestionRefusals) {
  FakeFiles disk;
  disk.files = {{"bad.json", "{not json"}, {"latin1.json", "{\"a\":\"\xE9\"}"}};
  const auto missing = ingest_meta("gone.json", disk.reader());
  ASSERT_TRUE(missing.refused());
  EXPECT_EQ(missing.lines, (ConsoleLines{{LineKind::Error, "Failed to read --meta gone.json: No such file or "
                                                           "directory (os error 2)"}}));
  const auto latin1 = ingest_meta("latin1.json", disk.reader());
  ASSERT_TRUE(latin1.refused());
  EXPECT_EQ(latin1.lines.at(0).text, "Failed to read --meta latin1.json: stream did not contain valid UTF-8");
  const auto bad = ingest_meta("bad.json", disk.reader());
  ASSERT_TRUE(bad.refused());
  EXPECT_EQ(bad.lines.at(0).text.rfind("--meta bad.json is not valid JSON: ", 0), 0u) << bad.lines.at(0).text;
}

}  // namespace
