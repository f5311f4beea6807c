#include "common/run_program.h"

#include <gtest/gtest.h>

#include <csignal>

#include "support/temp_dir.h"

namespace {

// The programs run here get a HOME of their own.
class RunProgram : public ::testing::Test {
  TempHome home_;
};

TEST_F(RunProgram, CollectsBothOutputsAndTheExitStatus) {
  const auto run = run_program({"sh", "-c", "printf 'to out'; printf 'to err' >&2; exit 3"});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_FALSE(run->success());
  EXPECT_EQ(run->out, "to out");
  EXPECT_EQ(run->err, "to err");
  EXPECT_EQ(run->text(), "to outto err");
}

TEST_F(RunProgram, ArgumentsTravelSeparatelyWithoutAShell) {
  const auto run = run_program({"printf", "[%s]", "a b", "$HOME", "*", "'q'"});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_TRUE(run->success());
  EXPECT_EQ(run->out, "[a b][$HOME][*]['q']");
}

TEST_F(RunProgram, ChildGetsAnEmptyStandardInput) {
  const auto run = run_program({"cat"});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->text(), "");
}

TEST_F(RunProgram, InvalidUtf8IsReplaced) {
  const auto run = run_program({"printf", "a\\377b"});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->out, "a\xEF\xBF\xBD" "b");
}

TEST_F(RunProgram, LargeOutputsOnBothStreamsDoNotBlock) {
  const auto run = run_program({"sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; echo end"});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->out.size(), 300004u);
  EXPECT_EQ(run->err.size(), 300000u);
}

TEST_F(RunProgram, ProgramThatCannotStartIsAnOrdinaryFailure) {
  const auto run = run_program({"vistrel-no-such-program-xyz", "arg"});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(run_program({}).ok());
  EXPECT_FALSE(run_program({"printf", std::string("a\0b", 3)}).ok());
}

TEST_F(RunProgram, SignalEndsWithoutExitCode) {
  const auto run = run_program({"sh", "-c", "kill -9 $$"});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_FALSE(run->exit_code.has_value());
  EXPECT_FALSE(run->success());
}

TEST_F(RunProgram, ChildDoesNotInheritAnIgnoredSigpipe) {
  // The executable ignores SIGPIPE; a pipeline in the child must still end quietly.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  const auto run = run_program({"sh", "-c", "yes | head -c 1"});
  std::signal(SIGPIPE, previous);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->out, "y");
  EXPECT_EQ(run->err, "");
}

TEST_F(RunProgram, DiscardDropsOutputs) {
  const auto run = run_program({"sh", "-c", "echo out; echo err >&2; exit 5"}, ProgramIo::Discard);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 5);
  EXPECT_EQ(run->text(), "");
}

}  // namespace
