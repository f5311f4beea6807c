#pragma once
#include <string>
#include <utility>
#include <vector>

#include "cli/command_table.h"

/// One command the completion scripts know: its path from the root and what completes after it.
struct CompletionNode {
  std::vector<std::string> path;  ///< {"kevo-vistrel", "help", "inject"}
  const CommandSpec* spec = nullptr;  ///< nullptr: a name under `help`, which takes no options
  std::vector<std::pair<std::string, std::string>> children;  ///< subcommand names and abouts
};

/// Every command in depth-first order: the root, each subcommand, and under `help` the names
/// of the other subcommands.
std::vector<CompletionNode> completion_nodes(const CommandSpec& root);

/// The options of a node (none for names under `help`).
std::vector<const OptionSpec*> node_options(const CompletionNode& node);

/// Joins `path` with `sep`.
std::string join_path(const std::vector<std::string>& path, const std::string& sep);

/// Replaces every `from` in `text` by `to`.
std::string replace_all_of(std::string text, const std::string& from, const std::string& to);

std::string bash_completion(const CommandSpec& root);
std::string zsh_completion(const CommandSpec& root);
std::string fish_completion(const CommandSpec& root);
std::string elvish_completion(const CommandSpec& root);
std::string powershell_completion(const CommandSpec& root);
