#include "broker/editor_routes.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

Request from(const char* peer) {
  Request req;
  req.peer = boost::asio::ip::make_address(peer);
  return req;
}

// Pages of other origins are refused for every route that changes something, before the
// handler runs (tests/integration/origin_check_test.cpp); here only the peer counts.
TEST(EditorRoutes, OnlyClientsOnThisMachine) {
  const struct {
    const char* name;
    Request req;
    bool allowed;
  } cases[] = {
      {"loopback", from("127.0.0.1"), true},
      {"other loopback address", from("127.0.0.2"), true},
      {"IPv6 loopback", from("::1"), true},
      {"IPv4-mapped loopback", from("::ffff:127.0.0.1"), true},
      {"another machine", from("192.168.1.20"), false},
      {"another machine, IPv4-mapped", from("::ffff:10.0.0.5"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(editor_refusal(c.req).empty(), c.allowed) << c.name;
}

TEST(EditorRoutes, PathsWithTwoDotsOrNulAreRefused) {
  EXPECT_TRUE(is_editor_path("/home/u/project/src"));
  EXPECT_TRUE(is_editor_path("relative/file.txt"));
  EXPECT_FALSE(is_editor_path("/tmp/../etc"));
  EXPECT_FALSE(is_editor_path("notes..txt"));
  EXPECT_FALSE(is_editor_path(std::string("/tmp/a\0b", 8)));
}

TEST(EditorRoutes, AnswerFromTheCommandRun) {
  EXPECT_EQ(editor_result(ProgramRun{0, "ignored", "also ignored"}).dump(), R"({"ok":true})");
  EXPECT_EQ(editor_result(ProgramRun{1, "", ""}).dump(), R"({"error":"","ok":false})");
  EXPECT_EQ(editor_result(ProgramRun{2, "out", "no window\n"}).dump(), R"({"error":"no window\n","ok":false})");
  const auto not_started = Result<ProgramRun>::failure("No such file or directory (os error 2)");
  EXPECT_EQ(editor_result(not_started).dump(), R"j({"error":"No such file or directory (os error 2)","ok":false})j");
}

}  // namespace
