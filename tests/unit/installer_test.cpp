#include "cli/installer.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kInstalled =
    "OK: read-hook installed/updated: every image any AI thread Reads is auto-captured to the 'read-captures' "
    "channel (PostToolUse hook + settings registration).\n";
const std::string kVerified = "OK: read-hook verified: auto-capture of every image any AI Reads is active.\n";
const std::string kNotJson =
    "WARN: read-hook: ~/.claude/settings.json is not valid JSON - hook file installed but NOT registered.\n";
const std::string kUnverified = "WARN: read-hook file present but could not verify registration in settings.json.\n";

std::optional<std::string> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

/// A temporary HOME for one test, with the console captured.
class InstallerTest : public testing::Test {
 protected:
  fs::path script() const { return home_ / ".claude/hooks/vistrel-on-read.sh"; }
  fs::path settings() const { return home_ / ".claude/settings.json"; }
  fs::path backup() const { return home_ / ".claude/settings.json.vistrel-bak"; }
  std::string script_path_text() const { return script().string(); }

  /// Runs install_read_hook; gives stdout + stderr.
  std::string run_hook_install() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    (void)install_read_hook();
    std::string out = testing::internal::GetCapturedStdout();
    return out + testing::internal::GetCapturedStderr();
  }

  std::string entry_json() const {
    return "{\n          \"command\": \"" + script_path_text() + "\",\n          \"type\": \"command\"\n        }";
  }

  TempHome home_dir_;
  const fs::path home_ = home_dir_.path();
};

TEST_F(InstallerTest, FreshHomeGetsScriptAndRegistration) {
  EXPECT_EQ(run_hook_install(), kInstalled);
  EXPECT_EQ(slurp(script()), std::string(read_hook_script()));
  struct stat st;
  ASSERT_EQ(::stat(script().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(slurp(settings()), "{\n  \"hooks\": {\n    \"PostToolUse\": [\n      {\n        \"hooks\": [\n          {\n"
                               "            \"command\": \"" + script_path_text() + "\",\n"
                               "            \"type\": \"command\"\n          }\n        ],\n"
                               "        \"matcher\": \"Read\"\n      }\n    ]\n  }\n}");
  EXPECT_EQ(slurp(backup()), "{}");
}

TEST_F(InstallerTest, SecondRunVerifiesAndWritesNothing) {
  run_hook_install();
  write_file(backup(), "sentinel");
  const auto before = slurp(settings());
  EXPECT_EQ(run_hook_install(), kVerified);
  EXPECT_EQ(slurp(settings()), before);
  EXPECT_EQ(slurp(backup()), "sentinel");
}

TEST_F(InstallerTest, ChangedScriptIsRewrittenAndReported) {
  run_hook_install();
  write_file(script(), "#!/bin/bash\n# an older hook\n");
  ::chmod(script().c_str(), 0600);
  EXPECT_EQ(run_hook_install(), kInstalled);
  EXPECT_EQ(slurp(script()), std::string(read_hook_script()));
  struct stat st;
  ASSERT_EQ(::stat(script().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(InstallerTest, SettingsCases) {
  const std::string ours = "{\"command\":\"" + script_path_text() + "\",\"type\":\"command\"}";
  struct Case {
    const char* name;
    std::string settings;         // file content before; "<none>" when absent
    bool script_current;          // our script already in place
    std::string line;             // console output
    std::optional<std::string> after;  // settings as compact JSON after, nullopt: untouched
  } cases[] = {
      {"other command in Read group", R"({"hooks":{"PostToolUse":[{"matcher":"Read","hooks":[{"type":"command","command":"/x/other.sh"}]}]}})",
       true, kInstalled,
       R"({"hooks":{"PostToolUse":[{"hooks":[{"command":"/x/other.sh","type":"command"},)" + ours + R"(],"matcher":"Read"}]}})"},
      {"Read group without hooks", R"({"hooks":{"PostToolUse":[{"matcher":"Read"}]}})", true, kInstalled,
       R"({"hooks":{"PostToolUse":[{"hooks":[)" + ours + R"(],"matcher":"Read"}]}})"},
      {"registered from another directory", R"({"hooks":{"PostToolUse":[{"matcher":"Read","hooks":[{"command":"/opt/vistrel-on-read.sh"}]}]}})",
       true, kVerified, std::nullopt},
      {"registered only in second Read group",
       R"({"hooks":{"PostToolUse":[{"matcher":"Read","hooks":[]},{"matcher":"Read","hooks":[{"command":"/h/vistrel-on-read.sh"}]}]}})",
       true, kInstalled,
       R"({"hooks":{"PostToolUse":[{"hooks":[)" + ours + R"(],"matcher":"Read"},{"hooks":[{"command":"/h/vistrel-on-read.sh"}],"matcher":"Read"}]}})"},
      {"other matchers kept, Read group added", R"({"hooks":{"PostToolUse":[{"matcher":"Edit","hooks":[]}]},"model":"x"})",
       true, kInstalled,
       R"({"hooks":{"PostToolUse":[{"hooks":[],"matcher":"Edit"},{"hooks":[)" + ours + R"(],"matcher":"Read"}]},"model":"x"})"},
      {"root is an array, script current", "[]", true, kUnverified, std::nullopt},
      {"root is an array, script changed", "[]", false, kInstalled, std::nullopt},
      {"hooks is not an object", R"({"hooks":[]})", true, kUnverified, std::nullopt},
      {"PostToolUse is not an array", R"({"hooks":{"PostToolUse":{}}})", true, kUnverified, std::nullopt},
      {"Read group hooks not an array", R"({"hooks":{"PostToolUse":[{"matcher":"Read","hooks":"x"}]}})", true,
       kUnverified, std::nullopt},
      {"invalid JSON", "{", true, kNotJson, std::nullopt},
      {"not UTF-8", "{\"a\":\"\xff\"}", true, kNotJson, std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove_all(home_ / ".claude");
    if (c.script_current) {
      write_file(script(), std::string(read_hook_script()));
    }
    write_file(settings(), c.settings);
    EXPECT_EQ(run_hook_install(), c.line) << c.name;
    if (c.after) {
      const auto text = slurp(settings());
      ASSERT_TRUE(text) << c.name;
      EXPECT_EQ(nlohmann::json::parse(*text).dump(), *c.after) << c.name;
      EXPECT_EQ(slurp(backup()), c.settings) << c.name;
    } else {
      EXPECT_EQ(slurp(settings()), c.settings) << c.name;
      EXPECT_FALSE(fs::exists(backup())) << c.name;
    }
  }
}

TEST_F(InstallerTest, MembersAreWrittenSorted) {
  write_file(settings(), R"({"z": 1, "a": {}})");
  run_hook_install();
  const auto text = slurp(settings());
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("{\n  \"a\": {},\n  \"hooks\": {")) << *text;
  EXPECT_TRUE(text->ends_with("  },\n  \"z\": 1\n}")) << *text;
}

TEST_F(InstallerTest, UnwritableScriptStillVerifiesRegistration) {
  run_hook_install();
  fs::remove(script());
  fs::create_directories(script());  // a directory where the script belongs
  EXPECT_EQ(run_hook_install(), kVerified);
}

/// Runs the whole install with `exe` as the executable; gives stdout and stderr.
std::pair<std::string, std::string> run_install_capturing(const std::string& exe) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_install_with_executable("# bash completion\n", exe), 0);
  std::string out = testing::internal::GetCapturedStdout();
  return {out, testing::internal::GetCapturedStderr()};
}

TEST_F(InstallerTest, FullInstallThenSecondRun) {
  write_file(home_ / ".bashrc", "export A=1\n");
  write_file(home_ / "bin/kevo-vistrel", "");
  const std::string exe = (home_ / "bin/kevo-vistrel").string();
  const std::string skill = (home_ / ".claude/skills/kevo-vistrel/SKILL.md").string();
  const std::string completion = (home_ / ".local/share/bash-completion/completions/kevo-vistrel").string();
  const std::string link = (home_ / "bin/vistrel").string();

  auto [out, err] = run_install_capturing(exe);
  EXPECT_EQ(out, kInstalled + "OK: Skill installed to " + skill + "\nOK: Bash completions installed to " + completion +
                     "\nOK: Bash completions added to .bashrc\nOK: `vistrel` alias linked to " + link +
                     "\n\nInstall complete.\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(slurp(skill), std::string(skill_md_text()));
  EXPECT_EQ(slurp(completion), "# bash completion\n");
  EXPECT_EQ(slurp(home_ / ".bashrc"), "export A=1\n" + std::string(BASHRC_COMPLETION_BLOCK));
  EXPECT_EQ(fs::read_symlink(link), exe);

  std::tie(out, err) = run_install_capturing(exe);
  EXPECT_EQ(out, kVerified + "OK: Skill installed to " + skill + "\nOK: Bash completions installed to " + completion +
                     "\n\nInstall complete.\n");
  EXPECT_EQ(slurp(home_ / ".bashrc"), "export A=1\n" + std::string(BASHRC_COMPLETION_BLOCK));
}

TEST_F(InstallerTest, FailuresAreReportedAndInstallGoesOn) {
  // A directory stands where each file belongs; .bashrc is absent.
  fs::create_directories(home_ / ".claude/skills/kevo-vistrel/SKILL.md");
  fs::create_directories(home_ / ".local/share/bash-completion/completions/kevo-vistrel");
  auto [out, err] = run_install_capturing("/nonexistent-dir/kevo-vistrel");
  EXPECT_EQ(out, kInstalled + "\nInstall complete.\n");
  EXPECT_EQ(err,
            "ERROR: Failed to write skill: Is a directory (os error 21)\n"
            "ERROR: Failed to write completions: Is a directory (os error 21)\n"
            "ERROR: Failed to update .bashrc: No such file or directory (os error 2)\n"
            "ERROR: Could not create `vistrel` alias (No such file or directory (os error 2)) \u2014 run: sudo ln -s "
            "/nonexistent-dir/kevo-vistrel /nonexistent-dir/vistrel\n");
}

TEST_F(InstallerTest, ExistingAliasOrMarkerLeftAlone) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& link);
  } cases[] = {
      {"file", [](const fs::path& l) { write_file(l, "mine"); }},
      {"link", [](const fs::path& l) { fs::create_symlink("/bin/true", l); }},
      {"dangling link", [](const fs::path& l) { fs::create_symlink("/nowhere/at/all", l); }},
      {"directory", [](const fs::path& l) { fs::create_directories(l); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(home_ / "bin");
    fs::create_directories(home_ / "bin");
    write_file(home_ / ".bashrc", "x\n# kevo-vistrel completions\ny\n");
    c.make(home_ / "bin/vistrel");
    auto [out, err] = run_install_capturing((home_ / "bin/kevo-vistrel").string());
    EXPECT_EQ(out.find("alias"), std::string::npos) << c.name;
    EXPECT_EQ(out.find(".bashrc"), std::string::npos) << c.name;
    EXPECT_EQ(err, "") << c.name;
    EXPECT_EQ(slurp(home_ / ".bashrc"), "x\n# kevo-vistrel completions\ny\n") << c.name;
  }
}

TEST_F(InstallerTest, HomeFallsBackWhenUnsetOrNotUtf8) {
  struct Case {
    const char* name;
    const char* value;  // nullptr: unset
    std::string expected;
  } cases[] = {
      {"set", "/home/someone", "/home/someone"},
      {"empty", "", ""},
      {"unset", nullptr, "/home/kevo"},
      {"not UTF-8", "/home/\xff", "/home/kevo"},
  };
  for (const auto& c : cases) {
    if (c.value) setenv("HOME", c.value, 1);
    else unsetenv("HOME");
    EXPECT_EQ(home_dir(), c.expected) << c.name;
  }
}

}  // namespace
