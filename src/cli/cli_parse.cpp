#include "cli/cli_parse.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include "common/version.h"
#include "cli/cli_errors.h"
#include "cli/cli_help.h"
#include "cli/cli_values.h"
#include "cli/command_table.h"

namespace {

using Values = std::map<std::string, std::string>;

CliExit error_exit(const UsageError& e) { return CliExit::usage_error(format_usage_error(e)); }

/// An error of turning the parsed texts into the record, which the definition rules out.
CliExit conversion_error(const std::string& message) {
  UsageError e;
  e.message.add(message);
  return error_exit(e);
}

CliExit help_exit(const CommandSpec& c, const std::string& usage_name, bool use_long) {
  return CliExit::shown(render_help(c, usage_name, use_long));
}

std::string base_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> long_names(const CommandSpec& c) {
  std::vector<std::string> out;
  for (const auto& o : c.options)
    if (!o.positional) out.push_back(o.long_name());
  return out;
}

/// A shell name that `completions` does not know, with the names it knows.
UsageError unknown_shell(const std::string& label, const std::string& value) {
  const auto& names = shell_names();
  UsageError e;
  if (value.empty()) {
    e.message.add("a value is required for '").add(label, Style::Invalid).add("' but none was supplied");
  } else {
    e.message.add("invalid value '").add(value, Style::Invalid).add("' for '").add(label, Style::Literal).add("'");
    auto similar = similar_names(value, names);
    if (!similar.empty()) e.similar = {similar.back()};
    e.similar_kind = "value";
  }
  e.message.add("\n  [possible values: ");
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) e.message.add(", ");
    e.message.add(names[i], Style::Valid);
  }
  e.message.add("]");
  return e;
}

/// Parses the arguments of one command level; the root hands over to a subcommand.
class LevelParser {
 public:
  LevelParser(const CommandSpec& root, const CommandSpec& cmd, std::string usage_name,
              const std::vector<std::string>& args, std::size_t start)
      : root_(root), cmd_(cmd), usage_name_(std::move(usage_name)), args_(args), index_(start) {
    if (cmd_.new_record) record_ = cmd_.new_record();
  }

  ParseOutcome run();

 private:
  struct Pending {
    const OptionSpec* option;
    std::optional<std::string> value;
  };

  bool is_root() const { return &root_ == &cmd_; }
  std::optional<CliExit> resolve_pending();
  std::optional<CliExit> react(const OptionSpec& o, std::optional<std::string> value);
  std::optional<CliExit> take_value(const OptionSpec& o, const std::string& value);
  std::optional<CliExit> long_option(const std::string& arg);
  std::optional<CliExit> short_cluster(const std::string& arg);
  std::optional<CliExit> positional(const std::string& arg);
  ParseOutcome help_subcommand();
  CliExit unknown_long(const std::string& name);
  std::optional<CliExit> missing_required();
  ParseOutcome finish();
  void note_used(const std::string& id) {
    if (std::find(used_.begin(), used_.end(), id) == used_.end()) used_.push_back(id);
  }
  StyledText usage(const std::vector<std::string>& used) const {
    return error_usage(cmd_, usage_name_, used);
  }

  const CommandSpec& root_;
  const CommandSpec& cmd_;
  std::string usage_name_;
  const std::vector<std::string>& args_;
  std::size_t index_;
  std::optional<Pending> pending_;
  Values values_;                     ///< the texts given, by identifier
  std::optional<CliCommand> record_;  ///< filled as options are read; none for the root and `help`
  std::vector<std::string> used_;
  std::size_t positional_index_ = 0;
  bool trailing_ = false;
};

std::optional<CliExit> LevelParser::take_value(const OptionSpec& o, const std::string& value) {
  const std::string label = option_label(o);
  auto invalid = [&](const std::string& reason) {
    UsageError e;
    e.message.add("invalid value '").add(value, Style::Invalid).add("' for '").add(label, Style::Literal).add("': " + reason);
    return error_exit(e);
  };
  if (o.store && record_) {
    if (const Status stored = o.store(*record_, value); !stored.ok())
      return o.kind == ValueKind::Shell ? error_exit(unknown_shell(label, value)) : invalid(stored.message());
  }
  if (o.kind != ValueKind::Path && !is_utf8(value)) {
    UsageError e;
    e.message.add("invalid UTF-8 was detected in one or more arguments");
    e.usage = usage({});
    return error_exit(e);
  }
  if (o.multiple && values_.count(o.id) != 0) values_[o.id] += '\n' + value;
  else values_[o.id] = value;
  return std::nullopt;
}

std::optional<CliExit> LevelParser::resolve_pending() {
  if (!pending_) return std::nullopt;
  const Pending p = *pending_;
  pending_.reset();
  if (!p.value) {
    UsageError e;
    e.message.add("a value is required for '").add(option_label(*p.option), Style::Invalid).add("' but none was supplied");
    return error_exit(e);
  }
  return react(*p.option, p.value);
}

/// Records one occurrence of an option with its value (or a flag); a second occurrence is refused.
std::optional<CliExit> LevelParser::react(const OptionSpec& o, std::optional<std::string> value) {
  if (o.id == "help" && o.automatic) return help_exit(cmd_, usage_name_, false);
  if (o.id == "version" && o.automatic)
    return CliExit::shown(StyledText{}.add(std::string(kProgramName) + " " + std::string(VISTREL_VERSION) + "\n"));
  if (values_.count(o.id) != 0 && !o.multiple) {
    UsageError e;
    e.message.add("the argument '").add(option_label(o), Style::Invalid).add("' cannot be used multiple times");
    e.usage = usage({});
    return error_exit(e);
  }
  note_used(o.id);
  return take_value(o, o.takes_value() ? *value : std::string("true"));
}

CliExit LevelParser::unknown_long(const std::string& name) {
  UsageError e;
  e.message = unexpected_argument("--" + name);
  std::optional<std::string> suggestion;
  auto similar = similar_names(name, long_names(cmd_));
  if (!similar.empty()) {
    suggestion = similar.back();
    e.similar = {"--" + similar.back()};
    e.similar_kind = "argument";
    if (const OptionSpec* o = cmd_.find_long(similar.back()); o != nullptr && !o->automatic) note_used(o->id);
  } else {
    // An option of a subcommand named later on the line: "'health --port' exists".
    std::optional<std::size_t> best_pos;
    std::string best;
    for (const auto& sub : cmd_.subcommands) {
      auto cands = similar_names(name, long_names(sub));
      if (cands.empty()) continue;
      const auto it = std::find(args_.begin() + static_cast<std::ptrdiff_t>(index_), args_.end(), sub.name);
      if (it == args_.end()) continue;
      const std::size_t pos = static_cast<std::size_t>(it - args_.begin());
      if (!best_pos || pos < *best_pos) {
        best_pos = pos;
        best = sub.name + " --" + cands.back();
      }
    }
    if (best_pos) {
      suggestion = best;
      e.tips.push_back(StyledText{}.add("'").add(best, Style::Valid).add("' exists"));
    }
  }
  if (!suggestion && !trailing_ && cmd_.has_positionals()) e.tips.push_back(pass_as_value_tip("--" + name, ""));
  e.usage = usage(used_);
  return error_exit(e);
}

std::optional<CliExit> LevelParser::long_option(const std::string& arg) {
  const std::string body = arg.substr(2);
  const auto eq = body.find('=');
  const std::string name = body.substr(0, eq);
  std::optional<std::string> attached;
  if (eq != std::string::npos) attached = body.substr(eq + 1);
  const OptionSpec* o = cmd_.find_long(name);
  if (o == nullptr) {
    (void)resolve_pending();
    return unknown_long(name);
  }
  if (o->id == "help" && o->automatic) {
    if (auto err = resolve_pending()) return err;
    if (!attached) return help_exit(cmd_, usage_name_, true);
  }
  if (!o->takes_value()) {
    if (attached) {
      std::vector<std::string> used = used_;
      used.push_back(o->id);
      UsageError e;
      e.message.add("unexpected value '").add(*attached, Style::Invalid).add("' for '").add(option_label(*o), Style::Literal).add("' found; no more were expected");
      e.usage = usage(used);
      return error_exit(e);
    }
    if (auto err = resolve_pending()) return err;
    return react(*o, std::nullopt);
  }
  if (auto err = resolve_pending()) return err;
  if (attached) return react(*o, attached);
  pending_ = Pending{o, std::nullopt};
  return std::nullopt;
}

std::optional<CliExit> LevelParser::short_cluster(const std::string& arg) {
  for (std::size_t i = 1; i < arg.size(); ++i) {
    const char c = arg[i];
    const OptionSpec* o = (static_cast<unsigned char>(c) < 0x80) ? cmd_.find_short(c) : nullptr;
    if (o == nullptr) {
      (void)resolve_pending();
      // The whole (possibly multi-byte) character is named, with its dash.
      const unsigned char uc = static_cast<unsigned char>(c);
      const std::size_t len = uc < 0x80 ? 1 : (uc >> 5) == 6 ? 2 : (uc >> 4) == 14 ? 3 : 4;
      const std::string shown = "-" + arg.substr(i, len);
      UsageError e;
      e.message = unexpected_argument(shown);
      if (!trailing_ && cmd_.has_positionals()) e.tips.push_back(pass_as_value_tip(shown, ""));
      e.usage = usage({});
      return error_exit(e);
    }
    if (auto err = resolve_pending()) return err;
    if (!o->takes_value()) {
      if (auto done = react(*o, std::nullopt)) return done;
      continue;
    }
    std::string rest = arg.substr(i + 1);
    if (rest.empty()) {
      pending_ = Pending{o, std::nullopt};
      return std::nullopt;
    }
    if (rest.front() == '=') rest.erase(0, 1);
    return react(*o, rest);
  }
  return std::nullopt;
}

std::optional<CliExit> LevelParser::positional(const std::string& arg) {
  if (pending_ && !pending_->value) {
    pending_->value = arg;
    return std::nullopt;
  }
  if (const OptionSpec* o = cmd_.positional(positional_index_)) {
    if (auto err = resolve_pending()) return err;
    if (!o->multiple) ++positional_index_;
    pending_ = Pending{o, arg};
    if (o->multiple) return resolve_pending();
    return std::nullopt;
  }
  (void)resolve_pending();
  UsageError e;
  e.usage = usage({});
  if (!cmd_.subcommands.empty()) {
    if (trailing_ && cmd_.find_subcommand(arg) != nullptr) {
      e.message = unexpected_argument("--");
      e.tips.push_back(StyledText{}.add("subcommand '").add(arg, Style::Valid).add("' exists; to use it, remove the '").add("--", Style::Invalid).add("' before it"));
      return error_exit(e);
    }
    std::vector<std::string> names;
    for (const auto& s : cmd_.subcommands) names.push_back(s.name);
    e.message.add("unrecognized subcommand '").add(arg, Style::Invalid).add("'");
    e.similar = similar_names(arg, names);
    e.similar_kind = "subcommand";
    return error_exit(e);
  }
  e.message = unexpected_argument(arg);
  return error_exit(e);
}

ParseOutcome LevelParser::help_subcommand() {
  const CommandSpec* target = &root_;
  std::string name = usage_name_;
  for (std::size_t i = index_; i < args_.size(); ++i) {
    const CommandSpec* next = target->find_subcommand(args_[i]);
    if (next == nullptr) {
      UsageError e;
      e.message.add("unrecognized subcommand '").add(args_[i], Style::Invalid).add("'");
      e.usage = error_usage(*target, name, {});
      return error_exit(e);
    }
    target = next;
    name += " " + next->name;
  }
  return help_exit(*target, name, true);
}

std::optional<CliExit> LevelParser::missing_required() {
  std::vector<const OptionSpec*> missing;
  for (const auto& o : cmd_.options)
    if (o.required && values_.count(o.id) == 0 && !o.positional) missing.push_back(&o);
  for (const auto& o : cmd_.options)
    if (o.required && values_.count(o.id) == 0 && o.positional) missing.push_back(&o);
  if (missing.empty()) return std::nullopt;
  UsageError e;
  e.message.add("the following required arguments were not provided:");
  std::vector<std::string> used = used_;
  for (const auto* o : missing) {
    e.message.add("\n  ").add(option_label(*o), Style::Valid);
    used.push_back(o->id);
  }
  e.usage = usage(used);
  return error_exit(e);
}

ParseOutcome LevelParser::run() {
  for (; index_ < args_.size(); ++index_) {
    const std::string& arg = args_[index_];
    std::optional<CliExit> done;
    if (!trailing_ && is_root() && !(pending_ && !pending_->value)) {
      if (const CommandSpec* sub = cmd_.find_subcommand(arg)) {
        ++index_;
        if (sub->name == "help") return help_subcommand();
        return LevelParser(root_, *sub, usage_name_ + " " + sub->name, args_, index_).run();
      }
    }
    if (!trailing_ && arg == "--") {
      trailing_ = true;
      continue;
    }
    if (!trailing_ && arg.size() > 2 && arg.compare(0, 2, "--") == 0) done = long_option(arg);
    else if (!trailing_ && arg.size() > 1 && arg[0] == '-') done = short_cluster(arg);
    else done = positional(arg);
    if (done) return *done;
  }
  if (auto err = resolve_pending()) return *err;
  if (is_root()) return CliExit::usage_error(render_help(cmd_, usage_name_, false));
  if (auto err = missing_required()) return *err;
  return finish();
}

/// Reads the defaults of the options not given, exactly as typed values, and gives the record.
ParseOutcome LevelParser::finish() {
  if (!record_) return conversion_error("the subcommand '" + cmd_.name + "' wasn't recognized");
  for (const auto& o : cmd_.options) {
    if (o.automatic || !o.store || values_.count(o.id) != 0) continue;
    if (!o.default_text.empty()) {
      if (const Status stored = o.store(*record_, o.default_text); !stored.ok())
        return conversion_error("invalid default '" + o.default_text + "' for '" + o.id + "': " + stored.message());
    } else if (o.takes_value() && !o.optional_field) {
      return conversion_error("the following required argument was not provided: " + o.id);
    }
  }
  return std::move(*record_);
}

}  // namespace

ParseOutcome parse_cli_args(const std::vector<std::string>& args) {
  const CommandSpec& root = cli_definition();
  const std::string bin = args.empty() ? std::string(kProgramName) : base_name(args[0]);
  return LevelParser(root, root, bin, args, 1).run();
}

std::variant<CliCommand, int> parse_cli(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  ParseOutcome outcome = parse_cli_args(args);
  if (auto* command = std::get_if<CliCommand>(&outcome)) return std::move(*command);
  const CliExit& exit = std::get<CliExit>(outcome);
  print_cli_exit(exit);
  return exit.exit_status();
}

void print_cli_exit(const CliExit& exit) {
  FILE* stream = exit.to_stderr() ? stderr : stdout;
  const std::string& text = use_colour(exit.to_stderr() ? STDERR_FILENO : STDOUT_FILENO) ? exit.text.ansi : exit.text.plain;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}
