#include "cli/cli_help.h"

#include <algorithm>

namespace {

constexpr std::size_t kTermWidth = 100;
constexpr std::size_t kShortSize = 4;  // "-p, " before a long name
const std::string kTab = "  ";
const std::string kNextLineIndent = "        ";

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

/// Indents every line after the first by `spaces`.
StyledText indented(const std::string& text, std::size_t spaces) {
  std::string out = text;
  const std::string indent(spaces, ' ');
  replace_all(out, "\n", "\n" + indent);
  return StyledText{}.add(out);
}

StyledText option_suffix(const OptionSpec& o, bool required_form) {
  StyledText t;
  if (o.positional) {
    const std::string name = o.value_name();
    t.add(required_form ? "<" + name + ">" : "[" + name + "]", Style::Placeholder);
    if (o.multiple) t.add("...", Style::Placeholder);
  } else if (o.takes_value()) {
    const std::string name = o.value_name();
    t.add(" ").add("<" + name + ">", Style::Placeholder);
  }
  return t;
}

StyledText option_display_as(const OptionSpec& o, bool required_form) {
  StyledText t;
  if (!o.positional) t.add("--" + o.long_name(), Style::Literal);
  return t.add(option_suffix(o, required_form));
}

std::string quoted_if_spaced(const std::string& v) {
  if (v.find_first_of(" \t\n") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string spec_values(const OptionSpec& o, bool use_long) {
  std::vector<std::string> specs;
  if (o.takes_value() && !o.default_text.empty())
    specs.push_back("[default: " + quoted_if_spaced(o.default_text) + "]");
  if (o.kind == ValueKind::Shell) {
    std::string list;
    for (const auto& name : shell_names()) list += (list.empty() ? "" : ", ") + name;
    specs.push_back("[possible values: " + list + "]");
  }
  std::string out;
  for (const auto& s : specs) out += (out.empty() ? "" : (use_long ? "\n" : " ")) + s;
  return out;
}

bool force_next_line(const OptionSpec& o, std::size_t longest, bool use_long) {
  const std::size_t taken = longest + 2 * kTab.size();
  const std::size_t help_width = display_width(o.help) + display_width(spec_values(o, use_long));
  return kTermWidth >= taken && static_cast<double>(taken) / kTermWidth > 0.40 &&
         help_width > kTermWidth - taken;
}

struct SortedArgs {
  std::vector<const OptionSpec*> args;
  std::size_t longest = 2;
};

SortedArgs collect(const CommandSpec& c, bool positional) {
  SortedArgs out;
  for (const auto& o : c.options)
    if (o.positional == positional) {
      out.args.push_back(&o);
      out.longest = std::max(out.longest, display_width(option_label(o)) + (positional ? 0 : kShortSize));
    }
  // Declared options keep their order; the automatic entries follow, help before version.
  std::stable_sort(out.args.begin(), out.args.end(),
                   [](const OptionSpec* a, const OptionSpec* b) { return !a->automatic && b->automatic; });
  return out;
}

void write_arg_help(StyledText& out, const OptionSpec& o, std::size_t longest, bool next_line,
                    bool use_long) {
  if (next_line) out.add("\n" + kTab + kNextLineIndent);
  const std::size_t spaces = next_line ? kTab.size() + kNextLineIndent.size() : longest + 2 * kTab.size();
  const std::string& about = use_long && !o.long_help.empty() ? o.long_help : o.help;
  const std::string specs = spec_values(o, use_long);
  std::string text = about;
  if (!specs.empty() && !use_long) text += (text.empty() ? "" : " ") + specs;
  out.add(indented(text, spaces));
  if (!specs.empty() && use_long) out.add(indented((about.empty() ? "" : "\n\n") + specs, spaces));
}

void write_args(StyledText& out, const SortedArgs& sorted, bool use_long) {
  bool next_line = use_long;
  for (const auto* o : sorted.args) next_line = next_line || force_next_line(*o, sorted.longest, use_long);
  bool first = true;
  for (const auto* o : sorted.args) {
    if (!first) out.add(next_line && use_long ? "\n\n" : "\n");
    first = false;
    out.add(kTab);
    if (o->short_name != 0) out.add(std::string("-") + o->short_name, Style::Literal);
    else if (!o->positional) out.add("    ");
    if (!o->positional) {
      if (o->short_name != 0) out.add(", ");
      out.add("--" + o->long_name(), Style::Literal);
    }
    out.add(option_suffix(*o, o->required));
    if (!next_line) {
      const std::size_t self_len = display_width(option_label(*o)) + (o->positional ? 0 : kShortSize);
      out.add(std::string(sorted.longest + kTab.size() - self_len, ' '));
    }
    write_arg_help(out, *o, sorted.longest, next_line, use_long);
  }
}

void write_subcommands(StyledText& out, const CommandSpec& c) {
  std::size_t longest = 2;
  for (const auto& s : c.subcommands) longest = std::max(longest, display_width(s.name));
  const std::size_t taken = longest + 2 * kTab.size();
  bool next_line = false;
  for (const auto& s : c.subcommands)
    next_line = next_line || (static_cast<double>(taken) / kTermWidth > 0.40 &&
                              display_width(s.about) > kTermWidth - taken);
  bool first = true;
  for (const auto& s : c.subcommands) {
    if (!first) out.add("\n");
    first = false;
    out.add(kTab).add(s.name, Style::Literal);
    if (next_line) {
      out.add("\n" + kTab + kNextLineIndent).add(indented(s.about, kTab.size() + kNextLineIndent.size()));
    } else {
      out.add(std::string(longest + kTab.size() - display_width(s.name), ' '));
      out.add(indented(s.about, taken));
    }
  }
}

/// Required arguments, then `used`, as usage words: options first, positionals last.
std::vector<StyledText> usage_words(const CommandSpec& c, const std::vector<std::string>& used) {
  std::vector<const OptionSpec*> opts;
  std::vector<const OptionSpec*> positionals;
  auto take = [&](const OptionSpec* o) {
    auto& list = o->positional ? positionals : opts;
    if (std::find(list.begin(), list.end(), o) == list.end()) list.push_back(o);
  };
  for (const auto& o : c.options)
    if (o.required) take(&o);
  for (const auto& id : used)
    for (const auto& o : c.options)
      if (o.id == id && !o.automatic) take(&o);
  std::stable_sort(positionals.begin(), positionals.end(),
                   [&](const OptionSpec* a, const OptionSpec* b) { return a < b; });
  std::vector<StyledText> words;
  for (const auto* o : opts) words.push_back(option_display_as(*o, true));
  for (const auto* o : positionals) words.push_back(option_display_as(*o, true));
  return words;
}

}  // namespace

StyledText option_display(const OptionSpec& option) { return option_display_as(option, option.required); }

std::string option_label(const OptionSpec& option) { return option_display(option).plain; }

StyledText help_usage(const CommandSpec& c, const std::string& usage_name) {
  StyledText out;
  out.add(usage_name, Style::Literal);
  const bool options_tag = std::any_of(c.options.begin(), c.options.end(), [](const OptionSpec& o) {
    return !o.positional && !o.automatic && !o.required;
  });
  if (options_tag) out.add(" ").add("[OPTIONS]", Style::Placeholder);
  for (const auto& w : usage_words(c, {})) out.add(" ").add(w);
  for (const auto& o : c.options)
    if (o.positional && !o.required) out.add(" ").add(option_display(o));
  if (!c.subcommands.empty()) out.add(" ").add("<COMMAND>", Style::Placeholder);
  return out;
}

StyledText error_usage(const CommandSpec& c, const std::string& usage_name,
                       const std::vector<std::string>& used) {
  StyledText out;
  out.add("Usage:", Style::Header).add(" ");
  if (used.empty()) return out.add(help_usage(c, usage_name));
  out.add(usage_name, Style::Literal);
  for (const auto& w : usage_words(c, used)) out.add(" ").add(w);
  if (!c.subcommands.empty()) out.add(" ").add("<COMMAND>", Style::Placeholder);
  return out;
}

StyledText render_help(const CommandSpec& c, const std::string& usage_name, bool use_long) {
  use_long = use_long && c.has_long_help();
  StyledText out;
  const std::string& about = use_long ? c.long_about : c.about;
  if (!about.empty()) out.add(about).add("\n");
  out.add("\n").add("Usage:", Style::Header).add(" ").add(help_usage(c, usage_name));
  const SortedArgs positionals = collect(c, true);
  const SortedArgs options = collect(c, false);
  if (!positionals.args.empty() || !options.args.empty() || !c.subcommands.empty()) out.add("\n\n");
  bool first = true;
  auto section = [&](const char* heading) {
    if (!first) out.add("\n\n");
    first = false;
    out.add(std::string(heading) + ":", Style::Header).add("\n");
  };
  if (!c.subcommands.empty()) {
    section("Commands");
    write_subcommands(out, c);
  }
  if (!positionals.args.empty()) {
    section("Arguments");
    write_args(out, positionals, use_long);
  }
  if (!options.args.empty()) {
    section("Options");
    write_args(out, options, use_long);
  }
  // Trailing blanks and blank lines go; exactly one line feed ends the text.
  auto trim = [](std::string& s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.pop_back();
    s += '\n';
  };
  trim(out.plain);
  trim(out.ansi);
  return out;
}
