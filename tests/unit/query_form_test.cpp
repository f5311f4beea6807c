#include "http/query_form.h"

#include <gtest/gtest.h>

#include "http/url_text.h"
#include "broker/query_records.h"

namespace {

struct QueryCase {
  const char* name;
  const char* query;
  bool ok;
  std::optional<std::string> channel;
  std::optional<std::string> filename;
  const char* error;
};

TEST(QueryForm, ReadsDeleteQuery) {
  const QueryCase cases[] = {
      {"empty query", "", true, {}, {}, ""},
      {"both fields", "channel=demo&filename=a.png", true, "demo", "a.png", ""},
      {"unknown keys ignored", "x=1&channel=demo&y", true, "demo", {}, ""},
      {"empty value is present", "channel=", true, "", {}, ""},
      {"key without equals is present and empty", "channel", true, "", {}, ""},
      {"value split on the first equals", "filename=a=b", true, {}, "a=b", ""},
      {"plus is a blank", "channel=a+b", true, "a b", {}, ""},
      {"escapes decoded", "channel=a%2Fb%20c", true, "a/b c", {}, ""},
      {"encoded key", "%63hannel=x", true, "x", {}, ""},
      {"malformed escape kept", "channel=100%", true, "100%", {}, ""},
      {"non UTF-8 replaced", "channel=%FFa", true, "\xEF\xBF\xBD" "a", {}, ""},
      {"empty pairs skipped", "&&channel=x&", true, "x", {}, ""},
      {"repeated channel", "channel=a&channel=b", false, {}, {}, "duplicate field `channel`"},
      {"repeated filename", "filename=a&channel=c&filename=a", false, {}, {},
       "duplicate field `filename`"},
      {"repeated unknown key is fine", "x=1&x=2&channel=c", true, "c", {}, ""},
  };
  for (const auto& c : cases) {
    Result<DeleteQuery> read = read_query_record<DeleteQuery>(c.query);
    ASSERT_EQ(read.ok(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(read.error(), c.error) << c.name;
      continue;
    }
    EXPECT_EQ(read->channel, c.channel) << c.name;
    EXPECT_EQ(read->filename, c.filename) << c.name;
  }
}

TEST(QueryForm, ChannelDefaultsOnlyWhenAbsent) {
  EXPECT_EQ(channel_or_default(read_query_record<ChannelQuery>("")->channel), "default");
  EXPECT_EQ(channel_or_default(read_query_record<ChannelQuery>("channel=")->channel), "");
  EXPECT_EQ(channel_or_default(read_query_record<ChannelQuery>("channel=x")->channel), "x");
  EXPECT_FALSE(read_query_record<ChannelQuery>("channel=a&channel=a").ok());
}

TEST(UrlText, SplitsTargets) {
  struct Case {
    const char* name;
    const char* target;
    const char* path;
    const char* query;
  } cases[] = {
      {"plain", "/api/shots", "/api/shots", ""},
      {"with query", "/api/shots?channel=x", "/api/shots", "channel=x"},
      {"empty query", "/a?", "/a", ""},
      {"question mark in query", "/a?b=?", "/a", "b=?"},
      {"absolute form", "http://localhost:8820/health?x", "/health", "x"},
      {"absolute form without path", "http://localhost:8820", "/", ""},
  };
  for (const auto& c : cases) {
    TargetParts parts = split_target(c.target);
    EXPECT_EQ(parts.path, c.path) << c.name;
    EXPECT_EQ(parts.query, c.query) << c.name;
  }
}

}  // namespace
