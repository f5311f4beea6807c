// The completion scripts, loaded into the real shells, complete the real command line.
#include <fstream>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

class CompletionsTest : public ::testing::Test {
 protected:
  /// Writes `kevo-vistrel completions SHELL` into the temporary directory.
  std::string script_for(const std::string& shell) {
    const auto path = (dir_.path() / ("kevo-vistrel." + shell)).string();
    ChildOptions opts;
    opts.stdout_path = path;
    const ChildRun r = run_child({vistrel_binary(), "completions", shell}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return path;
  }
  /// Keys to type once the terminal shows `after` (or, with no `after`, a moment after the last keys).
  struct Keys {
    std::string after;
    std::string keys;
  };
  /// Runs `command` in an interactive shell on a pseudo-terminal, typing each chunk of keys when the
  /// shell is ready for it. Waiting for what the shell prints, not for a fixed time, keeps a loaded
  /// machine from sending a key while the shell is still starting up or completing.
  ChildRun interactive(const std::string& command, const std::vector<Keys>& chunks,
                       std::vector<std::pair<std::string, std::string>> env = {}) {
    const auto log = (dir_.path() / "typescript").string();
    std::string feed;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const auto keys = dir_.path() / ("keys" + std::to_string(i));
      std::ofstream(keys, std::ios::binary) << chunks[i].keys;
      if (chunks[i].after.empty()) {
        feed += "sleep 1; ";
      } else {
        const auto pattern = dir_.path() / ("after" + std::to_string(i));
        std::ofstream(pattern, std::ios::binary) << chunks[i].after;
        feed += "n=0; until grep -qFf '" + pattern.string() + "' '" + log +
                "' 2>/dev/null || [ $n -ge 300 ]; do sleep 0.1; n=$((n+1)); done; sleep 0.2; ";
      }
      feed += "cat '" + keys.string() + "'; ";
    }
    ChildOptions opts;
    opts.env = std::move(env);
    opts.env.emplace_back("TERM", "dumb");
    ChildRun r = run_child(
        {"sh", "-c", "(" + feed + "sleep 1) | timeout 90 script -qfec '" + command + "' '" + log + "'"}, opts);
    r.out = read_file(log);
    return r;
  }
  TempDir dir_;
};

TEST_F(CompletionsTest, BashCompletesSubcommandsAndInjectOptions) {
  if (!have_program("bash")) GTEST_SKIP() << "bash missing";
  const std::string script = script_for("bash");
  struct Case {
    const char* name;
    const char* words;  // COMP_WORDS, the last one being completed
    int cword;
    const char* expected;
  };
  const Case cases[] = {
      {"subcommand prefix", "kevo-vistrel inj", 1, "inject"},
      {"all subcommands", "kevo-vistrel ''", 1,
       "-h -V --help --version serve inject open paste resize health viewers channels install completions help"},
      {"inject options", "kevo-vistrel inject --orig", 2, "--orig-file --orig-w --orig-h"},
      {"inject short options", "kevo-vistrel inject -", 2,
       "-c -d -s -p -h --channel --desc --source --port --orig-file --orig-w --orig-h --native --meta --thread "
       "--context --help"},
      {"completions shells", "kevo-vistrel completions ''", 2, "-h --help bash elvish fish powershell zsh"},
      {"help names subcommands", "kevo-vistrel help res", 2, "resize"},
  };
  for (const auto& c : cases) {
    const std::string program =
        "source /usr/share/bash-completion/bash_completion 2>/dev/null; source '" + script +
        "' || exit 9; COMP_WORDS=(" + c.words + "); COMP_CWORD=" + std::to_string(c.cword) +
        "; _kevo-vistrel kevo-vistrel \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\";"
        " echo \"${COMPREPLY[*]}\"; complete -p kevo-vistrel";
    const ChildRun r = run_child({"bash", "-c", program});
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.expected) << c.name;
    EXPECT_NE(r.out.find("-F _kevo-vistrel"), std::string::npos) << c.name;
  }
}

TEST_F(CompletionsTest, FishCompletesSubcommandsAndInjectOptions) {
  if (!have_program("fish")) GTEST_SKIP() << "fish missing";
  const std::string script = script_for("fish");
  const ChildRun r = run_child(
      {"fish", "--no-config", "-c",
       "source '" + script + "'; or exit 9; echo '#1'; complete -C 'kevo-vistrel inj'; echo '#2';"
       " complete -C 'kevo-vistrel inject --orig'; echo '#3'; complete -C 'kevo-vistrel inject -c demo --na';"
       " echo '#4'; complete -C 'kevo-vistrel completions '"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("#1\ninject\tInject a screenshot into the log (posts to running server)\n#2"), std::string::npos) << r.out;
  for (const char* option : {"--orig-file\t", "--orig-w\t", "--orig-h\t"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option << r.out;
  EXPECT_NE(r.out.find("#3\n--native\t"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("#4\nbash\nelvish\nfish\npowershell\nzsh\n"), std::string::npos) << r.out;
}

TEST_F(CompletionsTest, ZshCompletesSubcommandsAndInjectOptions) {
  if (!have_program("zsh") || !have_program("script")) GTEST_SKIP() << "zsh or script missing";
  const std::string script = script_for("zsh");
  ASSERT_EQ(run_child({"zsh", "-n", script}).status, 0);
  const auto zdotdir = dir_.path() / "zdot";
  std::filesystem::create_directories(zdotdir);
  std::ofstream(zdotdir / ".zshrc") << "PS1='> '\n"
                                    << "autoload -U compinit && compinit -u -D\n"
                                    << "source '" << script << "' || exit 9\n"
                                    << "zstyle ':completion:*' list-prompt ''\nzstyle ':completion:*' menu no\n"
                                    << "print -r -- \"registered:$_comps[kevo-vistrel]\"\n";
  // Tab after "inj" completes the word; two tabs after "--orig" list the three options.
  const ChildRun r = interactive("zsh -i",
                                 {{"registered:", "kevo-vistrel inj\t"},
                                  {"kevo-vistrel inject ", "\x03"},
                                  {"", "kevo-vistrel inject --orig\t\t"},
                                  {"--orig-w     -- Original width", "\x03"},
                                  {"", "exit 0\n"}},
                                 {{"ZDOTDIR", zdotdir.string()}});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("registered:_kevo-vistrel"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("kevo-vistrel inject "), std::string::npos) << r.out;
  for (const char* line : {"--orig-file  -- Path to the ORIGINAL", "--orig-h     -- Original height",
                           "--orig-w     -- Original width"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
}

TEST_F(CompletionsTest, ElvishCompleterGivesSubcommandsAndInjectOptions) {
  if (!have_program("elvish") || !have_program("script")) GTEST_SKIP() << "elvish or script missing";
  const std::string script = script_for("elvish");
  const auto out = dir_.path() / "candidates";
  const std::string complete = "$edit:completion:arg-completer[kevo-vistrel]";
  const std::string keys = "eval (slurp < '" + script + "')\n" + complete +
                           " kevo-vistrel '' | each {|c| echo $c[stem]} > '" + out.string() + "'\n" + "echo '#' >> '" +
                           out.string() + "'\n" + complete + " kevo-vistrel inject '' | each {|c| echo $c[stem]} >> '" +
                           out.string() + "'\nexit\n";
  const ChildRun r = interactive("elvish -norc", {{"", keys}});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string got = read_file(out);
  EXPECT_EQ(got.substr(0, got.find("#")),
            "-h\n--help\n-V\n--version\nserve\ninject\nopen\npaste\nresize\nhealth\nviewers\nchannels\ninstall\n"
            "completions\nhelp\n")
      << r.out;
  EXPECT_EQ(got.substr(got.find("#") + 2),
            "-c\n--channel\n-d\n--desc\n-s\n--source\n-p\n--port\n--orig-file\n--orig-w\n--orig-h\n--native\n--meta\n"
            "--thread\n--context\n-h\n--help\n")
      << r.out;
}

TEST_F(CompletionsTest, PowershellScriptRegistersTheProgram) {
  const std::string text = read_file(script_for("powershell"));
  EXPECT_NE(text.find("Register-ArgumentCompleter -Native -CommandName 'kevo-vistrel'"), std::string::npos);
  EXPECT_NE(text.find("'kevo-vistrel;inject' {"), std::string::npos);
  if (!have_program("pwsh")) GTEST_SKIP() << "pwsh missing: script checked as text only";
}

}  // namespace
