#include "store/entry_json.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;

const Timestamp kWhen = Timestamp(sys_days(year{2026} / 3 / 1) + hours(9) + minutes(15) +
                                  seconds(2) + milliseconds(250));

Entry full_entry() {
  Entry e;
  e.id = 3;
  e.timestamp = kWhen;
  e.filename = "a.png";
  e.description = "A \"q\"";
  e.w = 10;
  e.h = 20;
  e.orig_w = 30;
  e.bytes = 2048;
  e.kb = 2;
  e.source = "cli";
  e.path = "/d/c/a.png";
  e.png_meta = PngMeta{8, "RGBA", 4, 800, 2048, 0.4, 0};
  e.meta = nlohmann::json::parse(R"({"z":1,"a":[true]})");
  e.popups = nlohmann::json::parse(R"([{"filename":"a__popup1.png"}])");
  e.thread = "t";
  e.context = "ctx";
  e.full = "a__full.png";
  return e;
}

Entry bare_entry() {
  Entry e;
  e.id = 1;
  e.timestamp = kWhen - milliseconds(250);
  e.filename = "b.png";
  e.path = "/d/c/b.png";
  return e;
}

TEST(EntryJson, RecordFormInDeclarationOrder) {
  EXPECT_EQ(entry_to_record_json(full_entry()),
            R"({"id":3,"timestamp":"2026-03-01T09:15:02.250Z","filename":"a.png",)"
            R"("description":"A \"q\"","w":10,"h":20,"orig_w":30,"bytes":2048,"kb":2,)"
            R"("source":"cli","path":"/d/c/a.png","png_meta":{"bit_depth":8,)"
            R"("color_type":"RGBA","channels":4,"raw_bytes":800,"file_bytes":2048,)"
            R"("compression_ratio":0.4,"compression_pct":0},"meta":{"a":[true],"z":1},)"
            R"("popups":[{"filename":"a__popup1.png"}],"thread":"t","context":"ctx",)"
            R"("full":"a__full.png"})");
  EXPECT_EQ(entry_to_record_json(bare_entry()),
            R"({"id":1,"timestamp":"2026-03-01T09:15:02Z","filename":"b.png","description":"",)"
            R"("w":0,"h":0,"bytes":0,"kb":0,"source":"","path":"/d/c/b.png"})");
}

TEST(EntryJson, SortedForm) {
  EXPECT_EQ(entry_json_text(full_entry()),
            R"({"bytes":2048,"context":"ctx","description":"A \"q\"","filename":"a.png",)"
            R"("full":"a__full.png","h":20,"id":3,"kb":2,"meta":{"a":[true],"z":1},)"
            R"("orig_w":30,"path":"/d/c/a.png","png_meta":{"bit_depth":8,"channels":4,)"
            R"("color_type":"RGBA","compression_pct":0,"compression_ratio":0.4,)"
            R"("file_bytes":2048,"raw_bytes":800},"popups":[{"filename":"a__popup1.png"}],)"
            R"("source":"cli","thread":"t","timestamp":"2026-03-01T09:15:02.250Z","w":10})");
  EXPECT_EQ(entry_to_json_value(bare_entry()).dump(),
            R"({"bytes":0,"description":"","filename":"b.png","h":0,"id":1,"kb":0,)"
            R"("path":"/d/c/b.png","source":"","timestamp":"2026-03-01T09:15:02Z","w":0})");
}

TEST(EntryJson, ForeignBytesNeverThrow) {
  Entry e = bare_entry();
  e.description = "bad \xFF";
  EXPECT_NE(entry_json_text(e).find("bad \xEF\xBF\xBD"), std::string::npos);
  EXPECT_NE(entry_to_record_json(e).find("bad \xEF\xBF\xBD"), std::string::npos);
}

TEST(Sidecar, SortedCompactWithOffsetTime) {
  struct Case {
    const char* name;
    Entry entry;
    Timestamp now;
    const char* want;
  } cases[] = {
      {"plain",
       Entry{.description = "d", .w = 4, .h = 5, .bytes = 100, .source = "cli"},
       kWhen,
       R"({"bytes":100,"description":"d","h":5,"source":"cli",)"
       R"("timestamp":"2026-03-01T09:15:02.250+00:00","w":4})"},
      {"orig_w alone leaves both out",
       Entry{.description = "d", .w = 1, .h = 1, .orig_w = 9, .bytes = 1, .source = "s"},
       kWhen - milliseconds(250),
       R"({"bytes":1,"description":"d","h":1,"source":"s",)"
       R"("timestamp":"2026-03-01T09:15:02+00:00","w":1})"},
      {"everything, and what the sidecar never holds",
       Entry{.id = 5,
             .filename = "x.png",
             .description = "d",
             .w = 3,
             .h = 4,
             .orig_w = 30,
             .orig_h = 40,
             .bytes = 7,
             .kb = 0,
             .source = "s",
             .path = "/d/c/x.png",
             .png_meta = PngMeta{},
             .meta = nlohmann::json::parse(R"({"y":2,"b":{"z":0,"a":1}})"),
             .popups = nlohmann::json::parse(R"([{"filename":"x__popup1.png"}])"),
             .thread = "t",
             .context = "c",
             .full = "x__full.png"},
       kWhen,
       R"({"bytes":7,"context":"c","description":"d","full":"x__full.png","h":4,)"
       R"("meta":{"b":{"a":1,"z":0},"y":2},"orig_h":40,"orig_w":30,)"
       R"("popups":[{"filename":"x__popup1.png"}],"source":"s","thread":"t",)"
       R"("timestamp":"2026-03-01T09:15:02.250+00:00","w":3})"},
  };
  for (const auto& c : cases) EXPECT_EQ(sidecar_text(c.entry, c.now), c.want) << c.name;
}

}  // namespace
