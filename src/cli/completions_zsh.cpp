#include <sstream>

#include "cli/completions_model.h"

namespace {

/// Text inside a single-quoted _arguments spec.
std::string zsh_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "'\\''"; break;
      case '[': out += "\\["; break;
      case ']': out += "\\]"; break;
      case ':': out += "\\:"; break;
      case '$': out += "\\$"; break;
      case '`': out += "\\`"; break;
      case '\n': out += ' '; break;
      default: out += c;
    }
  }
  return out;
}

std::string value_action(const OptionSpec& o) {
  if (o.kind == ValueKind::Shell) {
    std::string list;
    for (const auto& s : shell_names()) list += (list.empty() ? "" : " ") + s;
    return "(" + list + ")";
  }
  return o.kind == ValueKind::Path ? "_files" : "_default";
}

std::string fn_name(const std::vector<std::string>& path) {
  const std::string joined = join_path(path, "__");
  return "_" + joined + "_commands";
}

void write_arguments(std::ostringstream& s, const CompletionNode& node) {
  s << "_arguments \"${_arguments_options[@]}\" : \\\n";
  for (const auto* o : node_options(node)) {
    const std::string escaped = zsh_escape(o->help);
    const std::string help = "[" + escaped + "]";
    if (o->positional) {
      if (node.spec->name == "help") continue;
      s << "'" << (o->required ? ":" : "::") << o->id << " -- " << zsh_escape(o->help) << ":"
        << value_action(*o) << "' \\\n";
      continue;
    }
    const std::string name = o->value_name();
    const std::string value = o->takes_value() ? ":" + name + ":" + value_action(*o) : "";
    if (o->short_name != 0)
      s << "'-" << o->short_name << (o->takes_value() ? "+" : "") << help << value << "' \\\n";
    s << "'--" << o->long_name() << (o->takes_value() ? "=" : "") << help << value << "' \\\n";
  }
  if (!node.children.empty()) {
    const std::string state = node.path.back();
    s << "\":: :" << fn_name(node.path) << "\" \\\n"
      << "\"*::: :->" << state << "\" \\\n";
  }
  s << "&& ret=0\n";
}

void write_node(std::ostringstream& s, const std::vector<CompletionNode>& nodes, const CompletionNode& node) {
  write_arguments(s, node);
  if (node.children.empty()) return;
  const std::string state = node.path.back();
  const std::string context = join_path(node.path, "-");
  s << "    case $state in\n"
    << "    (" << state << ")\n"
    << "        words=($line[1] \"${words[@]}\")\n"
    << "        (( CURRENT += 1 ))\n"
    << "        curcontext=\"${curcontext%:*:*}:" << context << "-command-$line[1]:\"\n"
    << "        case $line[1] in\n";
  for (const auto& child : nodes) {
    if (child.path.size() != node.path.size() + 1 ||
        !std::equal(node.path.begin(), node.path.end(), child.path.begin()))
      continue;
    s << "            (" << child.path.back() << ")\n";
    write_node(s, nodes, child);
    s << ";;\n";
  }
  s << "        esac\n"
    << "    ;;\n"
    << "esac\n";
}

}  // namespace

std::string zsh_completion(const CommandSpec& root) {
  const auto nodes = completion_nodes(root);
  std::ostringstream s;
  s << "#compdef " << root.name << "\n\n"
    << "autoload -U is-at-least\n\n"
    << "_" << root.name << "() {\n"
    << "    typeset -A opt_args\n"
    << "    typeset -a _arguments_options\n"
    << "    local ret=1\n\n"
    << "    if is-at-least 5.2; then\n"
    << "        _arguments_options=(-s -S -C)\n"
    << "    else\n"
    << "        _arguments_options=(-s -C)\n"
    << "    fi\n\n"
    << "    local context curcontext=\"$curcontext\" state line\n";
  write_node(s, nodes, nodes.front());
  s << "}\n\n";
  for (const auto& node : nodes) {
    if (node.children.empty()) continue;
    const std::string fn = fn_name(node.path);
    s << "(( $+functions[" << fn << "] )) ||\n"
      << fn << "() {\n"
      << "    local commands; commands=(\n";
    for (const auto& child : node.children)
      s << "'" << zsh_escape(child.first) << ":" << replace_all_of(child.second, "'", "'\\''") << "' \\\n";
    s << "    )\n"
      << "    _describe -t commands '" << join_path(node.path, " ") << " commands' commands \"$@\"\n"
      << "}\n";
  }
  s << "\nif [ \"$funcstack[1]\" = \"_" << root.name << "\" ]; then\n"
    << "    _" << root.name << " \"$@\"\n"
    << "else\n"
    << "    compdef _" << root.name << " " << root.name << "\n"
    << "fi\n";
  return s.str();
}
