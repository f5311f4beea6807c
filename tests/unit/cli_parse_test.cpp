#include "cli/cli_parse.h"
#include "cli/command_table.h"

#include <gtest/gtest.h>

#include "common/version.h"

#include <sstream>

namespace {

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out{"/usr/local/bin/kevo-vistrel"};
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w == "''" ? "" : w);
  return out;
}

CliCommand parsed(const std::string& line) {
  ParseOutcome o = parse_cli_args(words(line));
  if (auto* exit = std::get_if<CliExit>(&o)) ADD_FAILURE() << line << " gave:\n" << exit->text.plain;
  return std::get_if<CliCommand>(&o) ? std::get<CliCommand>(o) : CliCommand{};
}

CliExit exited(const std::vector<std::string>& args) {
  ParseOutcome o = parse_cli_args(args);
  EXPECT_TRUE(std::holds_alternative<CliExit>(o)) << args.back();
  return std::holds_alternative<CliExit>(o) ? std::get<CliExit>(o) : CliExit{};
}
CliExit exited(const std::string& line) { return exited(words(line)); }

TEST(CliParse, FieldsAndDefaults) {
  {
    auto a = std::get<InjectArgs>(parsed("inject -c demo shot.png"));
    EXPECT_EQ(a.channel, "demo");
    EXPECT_FALSE(a.desc);
    EXPECT_EQ(a.source, "cli");
    EXPECT_EQ(a.port, 8820);
    EXPECT_FALSE(a.native);
    EXPECT_FALSE(a.orig_w || a.orig_h || a.orig_file || a.meta || a.thread || a.context);
    EXPECT_EQ(a.file, "shot.png");
  }
  {
    auto a = std::get<InjectArgs>(parsed(
        "inject --channel=c -dwhy -s=src -p 9000 --orig-file o.png --orig-w 3000 --orig-h=2000 --native "
        "--meta m.json --thread t --context ctx -- -"));
    EXPECT_EQ(a.channel, "c");
    EXPECT_EQ(a.desc, "why");
    EXPECT_EQ(a.source, "src");
    EXPECT_EQ(a.port, 9000);
    EXPECT_EQ(a.orig_file, "o.png");
    EXPECT_EQ(a.orig_w, 3000u);
    EXPECT_EQ(a.orig_h, 2000u);
    EXPECT_TRUE(a.native);
    EXPECT_EQ(a.meta, "m.json");
    EXPECT_EQ(a.thread, "t");
    EXPECT_EQ(a.context, "ctx");
    EXPECT_EQ(a.file, "-");
  }
  EXPECT_EQ(std::get<InjectArgs>(parsed("inject -c x -")).file, "-");
  {
    auto s = std::get<ServeArgs>(parsed("serve"));
    EXPECT_EQ(s.port, 8820);
    EXPECT_EQ(s.data_dir, "./screenshots/vistrel");
    s = std::get<ServeArgs>(parsed("serve --port 0 -d /data"));
    EXPECT_EQ(s.port, 0);
    EXPECT_EQ(s.data_dir, "/data");
  }
  {
    auto o = std::get<OpenArgs>(parsed("open -c demo --zov --webview -n Name -i mdi-x --ratio 0.35 --skinny --swap"));
    EXPECT_TRUE(o.zov && o.webview && o.skinny && o.swap);
    EXPECT_EQ(o.name, "Name");
    EXPECT_EQ(o.icon, "mdi-x");
    EXPECT_DOUBLE_EQ(*o.ratio, 0.35);
    EXPECT_FALSE(std::get<OpenArgs>(parsed("open -c demo")).ratio);
  }
  {
    auto p = std::get<PasteArgs>(parsed("paste -c demo -d desc shot.png"));
    EXPECT_EQ(p.desc, "desc");
    EXPECT_EQ(p.source, "cli");
    EXPECT_EQ(p.port, 8820);
  }
  {
    auto r = std::get<ResizeArgs>(parsed("resize in.png"));
    EXPECT_EQ(r.width, 1400u);
    EXPECT_FALSE(r.output);
    r = std::get<ResizeArgs>(parsed("resize -o out.png -w 800 in.png"));
    EXPECT_EQ(r.output, "out.png");
    EXPECT_EQ(r.width, 800u);
  }
  EXPECT_EQ(std::get<HealthArgs>(parsed("health -p 1")).port, 1);
  {
    auto v = std::get<ViewersArgs>(parsed("viewers -c demo --url http://x"));
    EXPECT_EQ(v.channel, "demo");
    EXPECT_EQ(v.url, "http://x");
  }
  {
    auto c = std::get<ChannelsArgs>(parsed("channels"));
    EXPECT_EQ(c.limit, 25u);
    EXPECT_FALSE(c.since_min);
    c = std::get<ChannelsArgs>(parsed("channels --limit 0 --since-min 18446744073709551615"));
    EXPECT_EQ(c.limit, 0u);
    EXPECT_EQ(c.since_min, 18446744073709551615ull);
  }
  EXPECT_TRUE(std::holds_alternative<InstallArgs>(parsed("install")));
  EXPECT_EQ(std::get<CompletionsArgs>(parsed("completions fish")).shell, Shell::Fish);
  EXPECT_EQ(std::get<CompletionsArgs>(parsed("completions powershell")).shell, Shell::PowerShell);
}

TEST(CliParse, VariantOrderIsTheDispatchOrder) {
  const char* lines[] = {"serve", "inject -c a f", "open -c a", "paste -c a f", "resize f", "health",
                         "viewers -c a", "channels", "install", "completions zsh"};
  for (std::size_t i = 0; i < std::size(lines); ++i) EXPECT_EQ(parsed(lines[i]).index(), i) << lines[i];
}

TEST(CliParse, EveryRecordIsRunByItsOwnRow) {
  const CommandSpec& root = cli_definition();
  for (const auto& sub : root.subcommands) {
    if (sub.name == "help") {
      EXPECT_FALSE(sub.new_record || sub.run);
      continue;
    }
    ASSERT_TRUE(sub.new_record && sub.run) << sub.name;
    EXPECT_EQ(root.find_runner(sub.new_record()), &sub) << sub.name;
    for (const auto& o : sub.options) EXPECT_EQ(o.automatic, !o.store) << sub.name << " " << o.id;
  }
}

TEST(CliParse, UsageErrors) {
  struct Case {
    const char* line;
    std::string text;
  };
  const std::string more = "\n\nFor more information, try '--help'.\n";
  const Case cases[] = {
      {"injct -c x f", "error: unrecognized subcommand 'injct'\n\n  tip: a similar subcommand exists: 'inject'\n\n"
                       "Usage: kevo-vistrel <COMMAND>" + more},
      {"bogus", "error: unrecognized subcommand 'bogus'\n\nUsage: kevo-vistrel <COMMAND>" + more},
      {"inject shot.png", "error: the following required arguments were not provided:\n  --channel <CHANNEL>\n\n"
                          "Usage: kevo-vistrel inject --channel <CHANNEL> <FILE>" + more},
      {"viewers", "error: the following required arguments were not provided:\n  --channel <CHANNEL>\n\n"
                  "Usage: kevo-vistrel viewers --channel <CHANNEL>" + more},
      {"completions", "error: the following required arguments were not provided:\n  <SHELL>\n\n"
                      "Usage: kevo-vistrel completions <SHELL>" + more},
      {"serve --port 70000", "error: invalid value '70000' for '--port <PORT>': 70000 is not in 0..=65535" + more},
      {"resize --width=-3 f", "error: invalid value '-3' for '--width <WIDTH>': -3 is not in 0..=4294967295" + more},
      {"resize -w -3 f", "error: unexpected argument '-3' found\n\n  tip: to pass '-3' as a value, use '-- -3'\n\n"
                         "Usage: kevo-vistrel resize [OPTIONS] <FILE>" + more},
      {"channels --since-min -1", "error: unexpected argument '-1' found\n\nUsage: kevo-vistrel channels [OPTIONS]" + more},
      {"channels --limit x", "error: invalid value 'x' for '--limit <LIMIT>': invalid digit found in string" + more},
      {"open -c a --ratio abc", "error: invalid value 'abc' for '--ratio <RATIO>': invalid float literal" + more},
      {"completions tcsh", "error: invalid value 'tcsh' for '<SHELL>'\n  [possible values: bash, elvish, fish, "
                           "powershell, zsh]\n\n  tip: a similar value exists: 'zsh'" + more},
      {"health -p 1 -p 2", "error: the argument '--port <PORT>' cannot be used multiple times\n\n"
                           "Usage: kevo-vistrel health [OPTIONS]" + more},
      {"open -c a --zov --zov", "error: the argument '--zov' cannot be used multiple times\n\n"
                                "Usage: kevo-vistrel open [OPTIONS] --channel <CHANNEL>" + more},
      {"inject -c", "error: a value is required for '--channel <CHANNEL>' but none was supplied" + more},
      {"inject -c -p 5 f", "error: a value is required for '--channel <CHANNEL>' but none was supplied" + more},
      {"resize --version f", "error: unexpected argument '--version' found\n\n  tip: to pass '--version' as a value, "
                             "use '-- --version'\n\nUsage: kevo-vistrel resize [OPTIONS] <FILE>" + more},
      {"inject -c a --chanel b f", "error: unexpected argument '--chanel' found\n\n  tip: a similar argument exists: "
                                   "'--channel'\n\nUsage: kevo-vistrel inject --channel <CHANNEL> <FILE>" + more},
      {"--port 1 health", "error: unexpected argument '--port' found\n\n  tip: 'health --port' exists\n\n"
                          "Usage: kevo-vistrel <COMMAND>" + more},
      {"inject -c x a b", "error: unexpected argument 'b' found\n\n"
                          "Usage: kevo-vistrel inject [OPTIONS] --channel <CHANNEL> <FILE>" + more},
      {"inject --native=yes -c x f", "error: unexpected value 'yes' for '--native' found; no more were expected\n\n"
                                     "Usage: kevo-vistrel inject --channel <CHANNEL> --native <FILE>" + more},
      {"-- inject", "error: unexpected argument '--' found\n\n  tip: subcommand 'inject' exists; to use it, remove "
                    "the '--' before it\n\nUsage: kevo-vistrel <COMMAND>" + more},
      {"help nosuch", "error: unrecognized subcommand 'nosuch'\n\nUsage: kevo-vistrel <COMMAND>" + more},
  };
  for (const auto& c : cases) {
    const CliExit e = exited(c.line);
    EXPECT_EQ(e.exit_status(), 2) << c.line;
    EXPECT_TRUE(e.to_stderr()) << c.line;
    EXPECT_EQ(e.text.plain, c.text) << c.line;
  }
}

TEST(CliParse, NonUtf8TextIsAUsageError) {
  const CliExit e = exited({"kevo-vistrel", "inject", "-c", "\xff\xfe", "f"});
  EXPECT_EQ(e.exit_status(), 2);
  EXPECT_EQ(e.text.plain.rfind("error: invalid UTF-8 was detected in one or more arguments\n\nUsage:", 0), 0u);
}

TEST(CliParse, VersionOnTheRootOnly) {
  for (const char* flag : {"--version", "-V"}) {
    const CliExit e = exited(std::string(flag));
    EXPECT_EQ(e.exit_status(), 0);
    EXPECT_FALSE(e.to_stderr());
    EXPECT_EQ(e.text.plain, "kevo-vistrel " + std::string(VISTREL_VERSION) + "\n");
  }
  EXPECT_EQ(exited("health -V").exit_status(), 2);
}

TEST(CliParse, NoArgumentsShowsHelpOnStderr) {
  const CliExit e = exited(std::vector<std::string>{"kevo-vistrel"});
  EXPECT_EQ(e.exit_status(), 2);
  EXPECT_TRUE(e.to_stderr());
  EXPECT_EQ(e.text.plain, exited("--help").text.plain);
}

TEST(CliParse, RootHelp) {
  const std::string expected =
      "Screenshot log viewer and CLI\n\n"
      "Usage: vistrel <COMMAND>\n\n"
      "Commands:\n"
      "  serve        Start the vistrel HTTP server\n"
      "  inject       Inject a screenshot into the log (posts to running server)\n"
      "  open         Open a vistrel webview tab in the Kevo workspace\n"
      "  paste        Resize (if needed) and inject a screenshot (like inject but applies 1400px max-width)\n"
      "  resize       Resize an image to max 1400px wide with maximum PNG compression (for AI submission)\n"
      "  health       Check if the vistrel server is running\n"
      "  viewers      Verify a HUMAN is actually watching a channel's viewer (live WebSocket presence + Page "
      "Visibility). Exit 0 = ≥1 viewer ON-SCREEN, 4 = viewer(s) connected but ALL backgrounded/minimized, 3 = "
      "nobody connected — so an AI can gate precisely without guessing. Prints the surfaces (webview / zov / mobile "
      "/ browser)\n"
      "  channels     Overview of ALL channels — shot counts, last activity, source, and who's watching. See how other "
      "AI threads are using vistrel on an ongoing basis\n"
      "  install      Install everything: skill, bash completions\n"
      "  completions  Generate shell completions (bash, zsh, fish)\n"
      "  help         Print this message or the help of the given subcommand(s)\n\n"
      "Options:\n"
      "  -h, --help     Print help\n"
      "  -V, --version  Print version\n";
  for (const char* args : {"-h", "--help", "help"}) {
    const CliExit e = exited(std::vector<std::string>{"/opt/bin/vistrel", args});
    EXPECT_EQ(e.exit_status(), 0) << args;
    EXPECT_FALSE(e.to_stderr()) << args;
    EXPECT_EQ(e.text.plain, expected) << args;
  }
}

TEST(CliParse, SubcommandHelp) {
  const std::string channels =
      "Overview of ALL channels — shot counts, last activity, source, and who's watching. See how other AI threads "
      "are using vistrel on an ongoing basis\n\n"
      "Usage: kevo-vistrel channels [OPTIONS]\n\n"
      "Options:\n"
      "  -p, --port <PORT>            Port of the running vistrel server [default: 8820]\n"
      "      --since-min <SINCE_MIN>  Only channels with activity in the last N minutes\n"
      "      --limit <LIMIT>          Max rows to show (default 25) [default: 25]\n"
      "  -h, --help                   Print help\n";
  EXPECT_EQ(exited("channels -h").text.plain, channels);
  EXPECT_EQ(exited("channels --help").text.plain, channels);
  EXPECT_EQ(exited("help channels").text.plain, channels);
  EXPECT_EQ(exited("completions --help").text.plain,
            "Generate shell completions (bash, zsh, fish)\n\n"
            "Usage: kevo-vistrel completions <SHELL>\n\n"
            "Arguments:\n"
            "  <SHELL>  Shell type [possible values: bash, elvish, fish, powershell, zsh]\n\n"
            "Options:\n"
            "  -h, --help  Print help\n");
  EXPECT_EQ(exited("install -h").text.plain,
            "Install everything: skill, bash completions\n\nUsage: kevo-vistrel install\n\n"
            "Options:\n  -h, --help  Print help\n");
}

TEST(CliParse, InjectShortAndLongHelp) {
  const std::string short_help = exited("inject -h").text.plain;
  EXPECT_EQ(short_help.rfind("Inject a screenshot into the log (posts to running server)\n\n"
                             "Usage: kevo-vistrel inject [OPTIONS] --channel <CHANNEL> <FILE>\n\n"
                             "Arguments:\n  <FILE>  PNG file path (use - for stdin)\n\nOptions:\n"
                             "  -c, --channel <CHANNEL>      Channel name\n",
                             0),
            0u)
      << short_help;
  EXPECT_NE(short_help.find("  -s, --source <SOURCE>        Source identifier (e.g., av_capture, zov_screenshot) "
                            "[default: cli]\n"),
            std::string::npos);
  EXPECT_NE(short_help.find("  -h, --help                   Print help (see more with '--help')\n"), std::string::npos);
  EXPECT_EQ(short_help.find("orig missing"), std::string::npos);

  for (const char* line : {"inject --help", "help inject"}) {
    const std::string long_help = exited(line).text.plain;
    EXPECT_EQ(long_help.rfind("Inject a screenshot into the log (posts to running server).\n\nvistrel must always know the "
                              "ORIGINAL capture resolution.",
                              0),
              0u)
        << line;
    EXPECT_NE(long_help.find("so the viewer never has to show \"orig missing\".\n\nUsage: kevo-vistrel inject"),
              std::string::npos);
    EXPECT_NE(long_help.find("Options:\n  -c, --channel <CHANNEL>\n          Channel name\n\n  -d, --desc <DESC>\n"),
              std::string::npos);
    EXPECT_NE(long_help.find("  -s, --source <SOURCE>\n          Source identifier (e.g., av_capture, zov_screenshot)\n"
                             "          \n          [default: cli]\n\n"),
              std::string::npos);
    EXPECT_NE(long_help.find("  -h, --help\n          Print help (see a summary with '-h')\n"), std::string::npos);
  }
}

TEST(CliParse, HelpComesBeforeLaterErrorsAndAfterEarlierOnes) {
  EXPECT_EQ(exited("inject --help --bogus").exit_status(), 0);
  EXPECT_EQ(exited("inject --bogus --help").exit_status(), 2);
  EXPECT_EQ(exited("inject -c --help").exit_status(), 2);
}

}  // namespace
