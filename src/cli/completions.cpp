#include "cli/completions.h"

#include <sstream>

#include "cli/completions_model.h"

std::vector<CompletionNode> completion_nodes(const CommandSpec& root) {
  std::vector<CompletionNode> out;
  CompletionNode top{{root.name}, &root, {}};
  for (const auto& s : root.subcommands) top.children.emplace_back(s.name, s.about);
  out.push_back(top);
  for (const auto& s : root.subcommands) {
    CompletionNode node{{root.name, s.name}, &s, {}};
    if (s.name == "help") {
      for (const auto& other : root.subcommands)
        if (other.name != "help") node.children.emplace_back(other.name, other.about);
      out.push_back(node);
      for (const auto& other : root.subcommands)
        if (other.name != "help") out.push_back(CompletionNode{{root.name, s.name, other.name}, nullptr, {}});
      continue;
    }
    out.push_back(node);
  }
  return out;
}

std::vector<const OptionSpec*> node_options(const CompletionNode& node) {
  std::vector<const OptionSpec*> out;
  if (node.spec == nullptr || node.spec->name == "help") return out;
  for (const auto& o : node.spec->options) out.push_back(&o);
  return out;
}

std::string join_path(const std::vector<std::string>& path, const std::string& sep) {
  std::string out;
  for (const auto& p : path) out += (out.empty() ? "" : sep) + p;
  return out;
}

std::string replace_all_of(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

std::string completion_script(std::string_view shell) {
  const CommandSpec root = build_cli_command();
  if (shell == "bash") return bash_completion(root);
  if (shell == "zsh") return zsh_completion(root);
  if (shell == "fish") return fish_completion(root);
  if (shell == "elvish") return elvish_completion(root);
  if (shell == "powershell") return powershell_completion(root);
  return {};
}

namespace {

std::string bash_key(const std::vector<std::string>& path) {
  return replace_all_of(join_path(path, "__"), "-", "__");
}

std::string shell_values() {
  std::string out;
  for (const auto& s : shell_names()) out += (out.empty() ? "" : " ") + s;
  return out;
}

}  // namespace

std::string bash_completion(const CommandSpec& root) {
  const std::string fn = "_" + root.name;
  const auto nodes = completion_nodes(root);
  std::ostringstream s;
  s << fn << "() {\n"
    << "    local i cur prev opts cmd\n"
    << "    COMPREPLY=()\n"
    << "    if [[ \"${BASH_VERSINFO[0]}\" -ge 4 ]]; then\n"
    << "        cur=\"$2\"\n"
    << "    else\n"
    << "        cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
    << "    fi\n"
    << "    prev=\"$3\"\n"
    << "    cmd=\"\"\n"
    << "    opts=\"\"\n\n"
    << "    for i in \"${COMP_WORDS[@]:0:COMP_CWORD}\"\n"
    << "    do\n"
    << "        case \"${cmd},${i}\" in\n"
    << "            \",$1\")\n"
    << "                cmd=\"" << bash_key({root.name}) << "\"\n"
    << "                ;;\n";
  for (const auto& node : nodes) {
    if (node.path.size() < 2) continue;
    std::vector<std::string> parent(node.path.begin(), node.path.end() - 1);
    s << "            " << bash_key(parent) << "," << node.path.back() << ")\n"
      << "                cmd=\"" << bash_key(node.path) << "\"\n"
      << "                ;;\n";
  }
  s << "            *)\n"
    << "                ;;\n"
    << "        esac\n"
    << "    done\n\n"
    << "    case \"${cmd}\" in\n";
  for (const auto& node : nodes) {
    std::string opts;
    auto add = [&](const std::string& w) { opts += (opts.empty() ? "" : " ") + w; };
    const auto options = node_options(node);
    for (const auto* o : options)
      if (o->short_name != 0) add(std::string("-") + o->short_name);
    for (const auto* o : options)
      if (!o->positional) add("--" + o->long_name());
    for (const auto* o : options)
      if (o->positional) {
        const std::string name = o->value_name();
        add(o->kind == ValueKind::Shell ? shell_values() : "<" + name + ">");
      }
    for (const auto& child : node.children) add(child.first);
    s << "        " << bash_key(node.path) << ")\n"
      << "            opts=\"" << opts << "\"\n"
      << "            if [[ ${cur} == -* || ${COMP_CWORD} -eq " << node.path.size() << " ]] ; then\n"
      << "                COMPREPLY=( $(compgen -W \"${opts}\" -- \"${cur}\") )\n"
      << "                return 0\n"
      << "            fi\n"
      << "            case \"${prev}\" in\n";
    for (const auto* o : options) {
      if (o->positional || !o->takes_value()) continue;
      std::vector<std::string> names{"--" + o->long_name()};
      if (o->short_name != 0) names.push_back(std::string("-") + o->short_name);
      for (const auto& name : names)
        s << "                " << name << ")\n"
          << "                    COMPREPLY=($(compgen -f \"${cur}\"))\n"
          << "                    return 0\n"
          << "                    ;;\n";
    }
    s << "                *)\n"
      << "                    COMPREPLY=()\n"
      << "                    ;;\n"
      << "            esac\n"
      << "            COMPREPLY=( $(compgen -W \"${opts}\" -- \"${cur}\") )\n"
      << "            return 0\n"
      << "            ;;\n";
  }
  s << "    esac\n"
    << "}\n\n"
    << "if [[ \"${BASH_VERSINFO[0]}\" -eq 4 && \"${BASH_VERSINFO[1]}\" -ge 4 || \"${BASH_VERSINFO[0]}\" -gt 4 ]]; then\n"
    << "    complete -F " << fn << " -o nosort -o bashdefault -o default " << root.name << "\n"
    << "else\n"
    << "    complete -F " << fn << " -o bashdefault -o default " << root.name << "\n"
    << "fi\n";
  return s.str();
}
