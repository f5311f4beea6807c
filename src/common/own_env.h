#pragma once
// Environment variables this process sets for itself alone: set while it has one thread
// (setenv is unsafe while another thread may read the environment) and left out of the
// environment of the programs it starts.

#include <vector>

/// Sets `name` to `value` for this process only, unless it is set already (a value of the
/// user's own stays, and reaches children as usual). Call while the process has one thread.
void set_own_env(const char* name, const char* value);

/// The environment for a program this process starts: its own without what set_own_env
/// added, ending with a null pointer. Valid until the environment changes.
std::vector<char*> child_environment();
