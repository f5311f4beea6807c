// Fish, elvish and PowerShell scripts.
#include <algorithm>
#include <sstream>

#include "cli/completions_model.h"
#include "cli/styled_text.h"

namespace {

std::string single_quoted_backslash(const std::string& text) {
  const std::string escaped = replace_all_of(replace_all_of(text, "\\", "\\\\"), "'", "\\'");
  return "'" + escaped + "'";
}

std::string single_quoted_doubled(const std::string& text) {
  const std::string escaped = replace_all_of(text, "'", "''");
  return "'" + escaped + "'";
}

std::string shell_value_list(const std::string& sep) {
  std::string out;
  for (const auto& s : shell_names()) out += (out.empty() ? "" : sep) + s;
  return out;
}

}  // namespace

std::string fish_completion(const CommandSpec& root) {
  const std::string id = replace_all_of(root.name, "-", "_");
  const auto nodes = completion_nodes(root);
  std::ostringstream s;
  std::string global_specs;
  for (const auto& o : root.options) {
    if (!global_specs.empty()) global_specs += ' ';
    if (o.short_name != 0) global_specs.append(1, o.short_name).append("/");
    global_specs += o.long_name();
  }
  s << "# Print an optspec for argparse to handle cmd's options that are independent of any subcommand.\n"
    << "function __fish_" << id << "_global_optspecs\n"
    << "\tstring join \\n " << global_specs << "\n"
    << "end\n\n"
    << "function __fish_" << id << "_needs_command\n"
    << "\t# Figure out if the current invocation already has a command.\n"
    << "\tset -l cmd (commandline -opc)\n"
    << "\tset -e cmd[1]\n"
    << "\targparse -s (__fish_" << id << "_global_optspecs) -- $cmd 2>/dev/null\n"
    << "\tor return\n"
    << "\tif set -q argv[1]\n"
    << "\t\t# Also print the command, so this can be used to figure out what it is.\n"
    << "\t\techo $argv[1]\n"
    << "\t\treturn 1\n"
    << "\tend\n"
    << "\treturn 0\n"
    << "end\n\n"
    << "function __fish_" << id << "_using_subcommand\n"
    << "\tset -l cmd (__fish_" << id << "_needs_command)\n"
    << "\ttest -z \"$cmd\"\n"
    << "\tand return 1\n"
    << "\tcontains -- $cmd[1] $argv\n"
    << "end\n\n";
  for (const auto& node : nodes) {
    if (node.path.size() > 2) continue;
    std::string condition = node.path.size() == 1 ? "__fish_" + id + "_needs_command"
                                                   : "__fish_" + id + "_using_subcommand " + node.path.back();
    if (!node.children.empty() && node.path.size() == 2) {
      std::string names;
      for (const auto& c : node.children) names += (names.empty() ? "" : " ") + c.first;
      condition += "; and not __fish_seen_subcommand_from " + names;
    }
    const std::string prefix = "complete -c " + root.name + " -n \"" + condition + "\"";
    for (const auto* o : node_options(node)) {
      if (o->positional) {
        if (o->kind == ValueKind::Shell) s << prefix << " -f -a \"" << shell_value_list(" ") << "\"\n";
        continue;
      }
      s << prefix;
      if (o->short_name != 0) s << " -s " << o->short_name;
      s << " -l " << o->long_name() << " -d " << single_quoted_backslash(o->help);
      if (o->takes_value()) s << " -r" << (o->kind == ValueKind::Path ? " -F" : "");
      s << "\n";
    }
    for (const auto& c : node.children)
      s << prefix << " -f -a \"" << c.first << "\" -d " << single_quoted_backslash(c.second) << "\n";
  }
  return s.str();
}

std::string elvish_completion(const CommandSpec& root) {
  const auto nodes = completion_nodes(root);
  std::size_t width = 0;
  for (const auto& node : nodes) {
    for (const auto* o : node_options(node))
      if (!o->positional) width = std::max(width, display_width(o->long_name()) + 2);
    for (const auto& c : node.children) width = std::max(width, display_width(c.first));
  }
  std::ostringstream s;
  s << "\nuse builtin;\nuse str;\n\n"
    << "set edit:completion:arg-completer[" << root.name << "] = {|@words|\n"
    << "    fn spaces {|n|\n"
    << "        builtin:repeat $n ' ' | str:join ''\n"
    << "    }\n"
    << "    fn cand {|text desc|\n"
    << "        edit:complex-candidate $text &display=$text' '(spaces (- " << width + 1 << " (wcswidth $text)))$desc\n"
    << "    }\n"
    << "    var command = " << single_quoted_doubled(root.name) << "\n"
    << "    for word $words[1..-1] {\n"
    << "        if (str:has-prefix $word '-') {\n"
    << "            break\n"
    << "        }\n"
    << "        set command = $command';'$word\n"
    << "    }\n"
    << "    var completions = [\n";
  for (const auto& node : nodes) {
    s << "        &" << single_quoted_doubled(join_path(node.path, ";")) << "= {\n";
    for (const auto* o : node_options(node)) {
      if (o->positional) {
        if (o->kind == ValueKind::Shell)
          for (const auto& v : shell_names()) s << "            cand " << v << " ''\n";
        continue;
      }
      if (o->short_name != 0) s << "            cand -" << o->short_name << " " << single_quoted_doubled(o->help) << "\n";
      s << "            cand --" << o->long_name() << " " << single_quoted_doubled(o->help) << "\n";
    }
    for (const auto& c : node.children) s << "            cand " << c.first << " " << single_quoted_doubled(c.second) << "\n";
    s << "        }\n";
  }
  s << "    ]\n"
    << "    if (has-key $completions $command) {\n"
    << "        $completions[$command]\n"
    << "    }\n"
    << "}\n";
  return s.str();
}

std::string powershell_completion(const CommandSpec& root) {
  const auto nodes = completion_nodes(root);
  std::ostringstream s;
  s << "\nusing namespace System.Management.Automation\n"
    << "using namespace System.Management.Automation.Language\n\n"
    << "Register-ArgumentCompleter -Native -CommandName " << single_quoted_doubled(root.name) << " -ScriptBlock {\n"
    << "    param($wordToComplete, $commandAst, $cursorPosition)\n\n"
    << "    $commandElements = $commandAst.CommandElements\n"
    << "    $command = @(\n"
    << "        " << single_quoted_doubled(root.name) << "\n"
    << "        for ($i = 1; $i -lt $commandElements.Count; $i++) {\n"
    << "            $element = $commandElements[$i]\n"
    << "            if ($element -isnot [StringConstantExpressionAst] -or\n"
    << "                $element.StringConstantType -ne [StringConstantType]::BareWord -or\n"
    << "                $element.Value.StartsWith('-') -or\n"
    << "                $element.Value -eq $wordToComplete) {\n"
    << "                break\n"
    << "            }\n"
    << "            $element.Value\n"
    << "        }) -join ';'\n\n"
    << "    $completions = @(switch ($command) {\n";
  auto result = [&](const std::string& text, const char* type, const std::string& help) {
    s << "            [CompletionResult]::new(" << single_quoted_doubled(text) << ", " << single_quoted_doubled(text)
      << ", [CompletionResultType]::" << type << ", " << single_quoted_doubled(help.empty() ? text : help) << ")\n";
  };
  for (const auto& node : nodes) {
    s << "        " << single_quoted_doubled(join_path(node.path, ";")) << " {\n";
    for (const auto* o : node_options(node)) {
      if (o->positional) {
        if (o->kind == ValueKind::Shell)
          for (const auto& v : shell_names()) result(v, "ParameterValue", v);
        continue;
      }
      if (o->short_name != 0) result(std::string("-") + o->short_name, "ParameterName", o->help);
      result("--" + o->long_name(), "ParameterName", o->help);
    }
    for (const auto& c : node.children) result(c.first, "ParameterValue", c.second);
    s << "            break\n"
      << "        }\n";
  }
  s << "    })\n\n"
    << "    $completions.Where{ $_.CompletionText -like \"$wordToComplete*\" } |\n"
    << "        Sort-Object -Property ListItemText\n"
    << "}\n";
  return s.str();
}
