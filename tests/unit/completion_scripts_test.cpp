#include <gtest/gtest.h>

#include "cli/command_table.h"
#include "cli/completions.h"

namespace {

TEST(CompletionScripts, EveryShellNamesEverySubcommandAndOption) {
  const CommandSpec root = build_cli_command();
  for (const auto& shell : shell_names()) {
    const std::string script = completion_script(shell);
    ASSERT_FALSE(script.empty()) << shell;
    EXPECT_NE(script.find("kevo-vistrel"), std::string::npos) << shell;
    for (const auto& sub : root.subcommands) {
      EXPECT_NE(script.find(sub.name), std::string::npos) << shell << " " << sub.name;
      for (const auto& o : sub.options)
        if (!o.positional) {
          // fish names long options as "-l name"; the other shells as "--name".
          const std::string token = shell == "fish" ? "-l " + o.long_name() + " " : "--" + o.long_name();
          EXPECT_NE(script.find(token), std::string::npos) << shell << " " << sub.name << " " << o.id;
        }
    }
  }
  EXPECT_EQ(completion_script("tcsh"), "");
}

}  // namespace
