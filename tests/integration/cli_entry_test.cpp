// The real executable: version, help, usage errors, completions and its standard descriptors.
#include <gtest/gtest.h>

#include "common/version.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

const std::string& kBinary = vistrel_binary();
const std::string kVersionLine = "kevo-vistrel " + std::string(VISTREL_VERSION) + "\n";

TEST(CliEntry, VersionAndHelpGoToStdoutWithStatusZero) {
  struct Case {
    std::vector<std::string> args;
    std::string starts;
  };
  const Case cases[] = {
      {{"--version"}, kVersionLine},
      {{"-V"}, kVersionLine},
      {{"--help"}, "Screenshot log viewer and CLI\n\nUsage: kevo-vistrel <COMMAND>\n"},
      {{"help"}, "Screenshot log viewer and CLI\n\nUsage: kevo-vistrel <COMMAND>\n"},
      {{"help", "inject"}, "Inject a screenshot into the log (posts to running server).\n\nvistrel must always know"},
      {{"inject", "-h"}, "Inject a screenshot into the log (posts to running server)\n\nUsage: kevo-vistrel inject"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{kBinary};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ChildRun r = run_child(argv);
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << r.out;
    EXPECT_EQ(r.err, "") << c.args[0];
  }
  EXPECT_EQ(run_child({kBinary, "--version"}).out, kVersionLine);
}

TEST(CliEntry, NoArgumentsPrintsHelpOnStderrWithStatusTwo) {
  const ChildRun r = run_child({kBinary});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, run_child({kBinary, "--help"}).out);
}

TEST(CliEntry, UsageErrorsGoToStderrWithStatusTwo) {
  const ChildRun r = run_child({kBinary, "injct"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("tip: a similar subcommand exists: 'inject'"), std::string::npos) << r.err;

  const ChildRun tcsh = run_child({kBinary, "completions", "tcsh"});
  EXPECT_EQ(tcsh.status, 2);
  EXPECT_EQ(tcsh.out, "");
  EXPECT_EQ(tcsh.err.rfind("error: invalid value 'tcsh' for '<SHELL>'", 0), 0u) << tcsh.err;
}

TEST(CliEntry, UsageLinesUseTheNameTheProgramWasStartedUnder) {
  TempDir dir;
  const auto alias = dir.path() / "vistrel";
  std::filesystem::create_symlink(kBinary, alias);
  const ChildRun r = run_child({alias.string(), "resize"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Usage: vistrel resize <FILE>"), std::string::npos) << r.err;
  // The version line and the completion scripts keep the program's own name.
  EXPECT_EQ(run_child({alias.string(), "-V"}).out, kVersionLine);
  const ChildRun fish = run_child({alias.string(), "completions", "fish"});
  EXPECT_EQ(fish.status, 0);
  EXPECT_NE(fish.out.find("complete -c kevo-vistrel -n \"__fish_kevo_vistrel_needs_command\" -f -a \"inject\""),
            std::string::npos);
}

TEST(CliEntry, CompletionWriteFailureIsStatus101) {
  ChildOptions opts;
  opts.stdout_path = "/dev/full";
  const ChildRun r = run_child({kBinary, "completions", "bash"}, opts);
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err.rfind("failed to write completion file: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("(os error 28)"), std::string::npos) << r.err;
}

TEST(CliEntry, ClosedStandardDescriptorsAreReplaced) {
  ChildOptions opts;
  opts.close_stdin = true;
  opts.close_stderr = true;
  EXPECT_EQ(run_child({kBinary, "--version"}, opts).out, kVersionLine);
  EXPECT_EQ(run_child({kBinary, "bogus"}, opts).status, 2);
}

TEST(CliEntry, ColoursFollowTheEnvironment) {
  ChildOptions forced;
  forced.env = {{"CLICOLOR_FORCE", "1"}};
  EXPECT_EQ(run_child({kBinary, "bogus"}, forced).err.rfind("\x1b[1m\x1b[31merror:\x1b[0m ", 0), 0u);
  ChildOptions off = forced;
  off.env.emplace_back("NO_COLOR", "1");
  EXPECT_EQ(run_child({kBinary, "bogus"}, off).err.rfind("error: unrecognized subcommand 'bogus'", 0), 0u);
}

}  // namespace
