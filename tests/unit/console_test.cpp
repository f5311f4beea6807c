#include "common/console.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ConsolePrinters, PrefixesAndStreams) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  cli_ok("Skill installed");
  cli_warn("careful");
  cli_error("Failed to write skill: x");
  cli_hint("");
  cli_hint("two\nlines");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "OK: Skill installed\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WARN: careful\nERROR: Failed to write skill: x\nHint: \nHint: two\nlines\n");
}

}  // namespace
