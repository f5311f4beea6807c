#pragma once
#include <string>
#include <string_view>

/// The completion script of `shell` (bash, elvish, fish, powershell or zsh) for the program
/// "kevo-vistrel", generated from the command table. Empty for any other shell name.
std::string completion_script(std::string_view shell);
