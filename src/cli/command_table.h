#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "cli/cli_command.h"
#include "cli/cli_values.h"

/// How help and completions show an option's value. How the value is read is the option's
/// `store`, which follows the type of the field it fills.
enum class ValueKind { Text, Path, Flag, Shell };

/// One option or positional argument of a command.
struct OptionSpec {
  std::string id;            ///< field name; long name and value name derive from it
  char short_name = 0;       ///< 0 when the option has none
  bool positional = false;
  ValueKind kind = ValueKind::Text;
  bool optional_field = false;  ///< absent when not given
  std::string default_text;     ///< empty: no default
  bool required = false;
  std::string help;
  std::string long_help;  ///< shown by `--help` when set (the automatic help entry only)
  bool multiple = false;  ///< positional taking any number of values (the help subcommand only)
  bool automatic = false; ///< -h/--help, -V/--version
  std::string value_label; ///< value name when it is not the upper-cased identifier
  /// Reads a given or default text into the option's field of the command's record; the
  /// failure's message says why the text is no value of the field's type
  /// ("70000 is not in 0..=65535"). Empty for the automatic entries and `help`'s names.
  std::function<Status(CliCommand& record, const std::string& text)> store;

  /// "data-dir" for `data_dir`; empty for positionals.
  std::string long_name() const;
  /// "DATA_DIR" for `data_dir`.
  std::string value_name() const;
  bool takes_value() const { return kind != ValueKind::Flag; }
};

/// One subcommand (or the root).
struct CommandSpec {
  std::string name;
  std::string about;
  std::string long_about;  ///< empty: `--help` shows the same as `-h`
  std::vector<OptionSpec> options;  ///< in field order; automatic entries last
  std::vector<CommandSpec> subcommands;
  /// A record of this subcommand before any option is read; empty for the root and `help`.
  std::function<CliCommand()> new_record;
  /// Runs a record of this subcommand and gives the process's exit status.
  std::function<int(const CliCommand&)> run;

  const OptionSpec* find_long(std::string_view long_name) const;
  const OptionSpec* find_short(char c) const;
  const OptionSpec* positional(std::size_t index) const;
  const CommandSpec* find_subcommand(std::string_view name) const;
  /// The subcommand whose record `command` holds; nullptr when none has it.
  const CommandSpec* find_runner(const CliCommand& command) const;
  bool has_positionals() const { return positional(0) != nullptr; }
  bool has_long_help() const { return !long_about.empty(); }
};

inline constexpr std::string_view kProgramName = "kevo-vistrel";

/// The complete command line: the root with every subcommand, the automatic help and version
/// entries and the `help` subcommand. Parser, dispatch, help texts and completion scripts all
/// derive from it.
CommandSpec build_cli_command();

/// One definition built on first use and kept for the rest of the process.
const CommandSpec& cli_definition();
