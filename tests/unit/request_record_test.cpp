#include "http/request_record.h"

#include <gtest/gtest.h>

#include "broker/small_routes.h"

namespace {

// A record with one member of each kind the reader supports.
struct Sample {
  std::string name;
  std::optional<std::string> note;
  std::optional<std::uint32_t> width;
  std::optional<nlohmann::json> meta;
  std::optional<std::vector<nlohmann::json>> items;
  std::optional<bool> flag;
  std::optional<std::uint8_t> small;
};

}  // namespace

template <> struct RecordSpec<Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr std::array fields{
      record_field<&Sample::name>("name"),   record_field<&Sample::note>("note"),
      record_field<&Sample::width>("width"), record_field<&Sample::meta>("meta"),
      record_field<&Sample::items>("items"), record_field<&Sample::flag>("flag"),
      record_field<&Sample::small>("small")};
};

namespace {


struct GoodCase {
  const char* name;
  const char* body;
  const char* expect_name;
  std::optional<std::string> note;
  std::optional<std::uint32_t> width;
  const char* meta;  // JSON text, or nullptr when absent
  std::size_t items;
  std::optional<bool> flag;
};

TEST(RequestRecord, ReadsAcceptedForms) {
  const GoodCase cases[] = {
      {"only required", R"({"name":"a"})", "a", {}, {}, nullptr, 0, {}},
      {"members in any order", R"({"width":7,"name":"b","note":"n"})", "b", "n", 7u, nullptr, 0,
       {}},
      {"unknown members skipped whatever they hold",
       R"({"x":{"deep":[1,2.5,-3,null,true,"s",{"y":[]}]},"name":"c","z":123456789012345678901234567890})",
       "c", {}, {}, nullptr, 0, {}},
      {"unknown member given twice is fine", R"({"x":1,"x":2,"name":"d"})", "d", {}, {}, nullptr,
       0, {}},
      {"null means absent", R"({"name":"e","note":null,"width":null,"meta":null})", "e", {}, {},
       nullptr, 0, {}},
      {"any value kept", R"({"name":"f","meta":{"b":[1,"x"],"a":-2.5}})", "f", {}, {},
       R"({"a":-2.5,"b":[1,"x"]})", 0, {}},
      {"array of values", R"({"name":"g","items":[1,{"image":"x"},"s"]})", "g", {}, {}, nullptr,
       3, {}},
      {"escapes decoded", R"({"name":"h\u00e9\n\"q\""})", "h\xC3\xA9\n\"q\"", {}, {}, nullptr, 0,
       {}},
      {"escaped slash", R"({"name":"a\/b"})", "a/b", {}, {}, nullptr, 0, {}},
      {"text without escapes, blanks after it", "{\"name\" : \"s t\" ,\"note\":\"\"\n}", "s t", "",
       {}, nullptr, 0, {}},
      {"largest u32", R"({"name":"i","width":4294967295})", "i", {}, 4294967295u, nullptr, 0, {}},
      {"boolean", R"({"name":"j","flag":false})", "j", {}, {}, nullptr, 0, false},
      {"array by position", R"(["k","n",3,{"m":1},[],true,null])", "k", "n", 3u, R"({"m":1})", 0,
       true},
      {"array with nulls", R"(["l",null,null,null,null,null,null])", "l", {}, {}, nullptr, 0, {}},
      {"blanks around", " \n{\"name\":\"m\"}\r\n\t", "m", {}, {}, nullptr, 0, {}},
  };
  for (const auto& c : cases) {
    auto read = read_json_record<Sample>(c.body);
    const Status* error = read.ok() ? nullptr : &read.status();
    ASSERT_EQ(error, nullptr) << c.name << ": " << error->message();
    const Sample& s = read.value();
    EXPECT_EQ(s.name, c.expect_name) << c.name;
    EXPECT_EQ(s.note, c.note) << c.name;
    EXPECT_EQ(s.width, c.width) << c.name;
    if (c.meta) {
      ASSERT_TRUE(s.meta.has_value()) << c.name;
      EXPECT_EQ(*s.meta, nlohmann::json::parse(c.meta)) << c.name;
    } else {
      EXPECT_FALSE(s.meta.has_value()) << c.name;
    }
    EXPECT_EQ(s.items ? s.items->size() : 0u, c.items) << c.name;
    EXPECT_EQ(s.flag, c.flag) << c.name;
  }
}

struct BadCase {
  const char* name;
  std::string body;
  StatusCode kind;
  const char* message;  // the exact message, or its beginning when `prefix`
  bool prefix = false;
};

TEST(RequestRecord, RefusesWithTheRightKindAndMessage) {
  const BadCase cases[] = {
      {"missing required", R"({"note":"x"})", StatusCode::unprocessable, "missing field `name`"},
      {"duplicate known member", R"({"name":"a","name":"b"})", StatusCode::unprocessable,
       "duplicate field `name`"},
      {"duplicate optional member even when null", R"({"name":"a","note":null,"note":null})",
       StatusCode::unprocessable, "duplicate field `note`"},
      {"string member not a string", R"({"name":5})", StatusCode::unprocessable,
       "name: invalid type: integer `5`, expected a string"},
      {"null for a required string", R"({"name":null})", StatusCode::unprocessable,
       "name: invalid type: null, expected a string"},
      {"u32 negative", R"({"name":"a","width":-1})", StatusCode::unprocessable,
       "width: invalid value: integer `-1`, expected u32"},
      {"u32 too big", R"({"name":"a","width":4294967296})", StatusCode::unprocessable,
       "width: invalid value: integer `4294967296`, expected u32"},
      {"u32 fraction", R"({"name":"a","width":1.5})", StatusCode::unprocessable,
       "width: invalid type: floating point `1.5`, expected u32"},
      {"u32 as text", R"({"name":"a","width":"7"})", StatusCode::unprocessable,
       "width: invalid type: string \"7\", expected u32"},
      {"u8 too big", R"({"name":"a","small":256})", StatusCode::unprocessable,
       "small: invalid value: integer `256`, expected u8"},
      {"array member not an array", R"({"name":"a","items":{}})", StatusCode::unprocessable,
       "items: invalid type: map, expected a sequence"},
      {"boolean as text", R"({"name":"a","flag":"false"})", StatusCode::unprocessable,
       "flag: invalid type: string \"false\", expected a boolean"},
      {"top-level string names the record", R"("abc")", StatusCode::unprocessable,
       "invalid type: string \"abc\", expected struct Sample"},
      {"top-level number", "5", StatusCode::unprocessable, "invalid type: integer `5`, expected struct Sample"},
      {"top-level null", "null", StatusCode::unprocessable, "invalid type: null, expected struct Sample"},
      {"array too short", R"(["a"])", StatusCode::unprocessable,
       "invalid length 1, expected struct Sample with 7 elements"},
      {"array element of wrong type", R"([1,null,null,null,null,null,null])", StatusCode::unprocessable,
       "[0]: invalid type: integer `1`, expected a string"},
      {"array too long", R"(["a",null,null,null,null,null,null,1])", StatusCode::invalid_argument,
       "trailing characters"},
      {"empty body", "", StatusCode::invalid_argument, "", true},
      {"not JSON", "line=a", StatusCode::invalid_argument, "", true},
      {"unclosed object", R"({"name":"a")", StatusCode::invalid_argument, "", true},
      {"trailing comma", R"({"name":"a",})", StatusCode::invalid_argument, "", true},
      {"trailing characters", R"({"name":"a"} x)", StatusCode::invalid_argument, "", true},
      {"second value", R"({"name":"a"}{})", StatusCode::invalid_argument, "trailing characters"},
      {"extra closing brace", R"({"name":"a"}})", StatusCode::invalid_argument, "", true},
      {"extra closing bracket", R"(["a",null,null,null,null,null,null]])", StatusCode::invalid_argument, "", true},
      {"missing comma", R"({"name":"a" "note":"b"})", StatusCode::invalid_argument, "", true},
      {"unquoted key", R"({name:"a"})", StatusCode::invalid_argument, "", true},
      {"bad literal in unknown member", R"({"name":"a","x":nul})", StatusCode::invalid_argument, "", true},
      {"bad escape", R"({"name":"\q"})", StatusCode::invalid_argument, "", true},
      {"invalid UTF-8", std::string("{\"name\":\"\xFF\"}"), StatusCode::invalid_argument, "", true},
      {"NUL after a wide number", std::string("{\"name\":\"a\",\"x\":123456789012345678901") + '\0' + "*9}",
       StatusCode::invalid_argument, "", true},
      {"NUL after a wide number in a known member",
       std::string("{\"name\":\"a\",\"width\":123456789012345678901") + '\0' + "*9}", StatusCode::invalid_argument, "",
       true},
      {"wrong type named before later garbage", R"({"name":1,"x":})", StatusCode::unprocessable,
       "name: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto read = read_json_record<Sample>(c.body);
    const Status* error = read.ok() ? nullptr : &read.status();
    ASSERT_NE(error, nullptr) << c.name;
    EXPECT_EQ(error->code(), c.kind) << c.name << ": " << error->message();
    if (c.prefix) {
      EXPECT_EQ(error->message().rfind(c.message, 0), 0u) << c.name << ": " << error->message();
      EXPECT_FALSE(error->message().empty()) << c.name;
    } else {
      EXPECT_EQ(error->message(), c.message) << c.name;
    }
  }
}

// `open` and `close` repeated `levels` times around `inner`.
std::string nested(int levels, const char* open, const char* inner, const char* close) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  text += inner;
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(RequestRecord, LimitsNestingWhereverItHides) {
  // The root object is one level; a member holding 63 more arrays is the deepest read.
  const std::string deepest = R"({"name":"a","meta":)" + nested(63, "[", "1", "]") + "}";
  auto read = read_json_record<Sample>(deepest);
  ASSERT_TRUE(read.ok()) << read.error();

  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"kept member one level deeper", R"({"name":"a","meta":)" + nested(64, "[", "1", "]") + "}"},
      {"ignored member", R"({"x":)" + nested(17'000, "[", "", "]") + R"(,"name":"a"})"},
      {"ignored member of objects", R"({"x":)" + nested(17'000, R"({"k":)", "1", "}") + R"(,"name":"a"})"},
      {"member of the wrong type", R"({"name":)" + nested(17'000, "[", "", "]") + "}"},
      {"array form", R"(["a",null,null,)" + nested(17'000, "[", "", "]") + ",null,null,null]"},
      {"bare array", nested(17'000, "[", "", "]")},
  };
  for (const auto& c : cases) {
    auto refused = read_json_record<Sample>(c.body);
    const Status* error = refused.ok() ? nullptr : &refused.status();
    ASSERT_NE(error, nullptr) << c.name;
    EXPECT_EQ(error->code(), StatusCode::invalid_argument) << c.name;
    EXPECT_EQ(error->message(), "recursion limit exceeded") << c.name;
  }
}

TEST(RequestRecord, ReadsInPlaceOrCopiesAlike) {
  std::string tight = R"({"name":"in place"})";
  tight.shrink_to_fit();
  std::string roomy = tight;
  roomy.reserve(json_body_capacity(roomy.size()));
  for (const std::string* body : {&tight, &roomy}) {
    auto read = read_json_record<Sample>(*body);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value().name, "in place");
  }
}

TEST(RequestRecord, LogRequestNamesItsRecord) {
  auto ok = read_json_record<LogRequest>(R"(["hello"])");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value().line, "hello");

  auto wrong = read_json_record<LogRequest>("true");
  ASSERT_TRUE(!wrong.ok());
  EXPECT_EQ(wrong.error(),
            "invalid type: boolean `true`, expected struct LogRequest");
  auto empty = read_json_record<LogRequest>("[]");
  EXPECT_EQ(empty.error(),
            "invalid length 0, expected struct LogRequest with 1 element");
}

}  // namespace
