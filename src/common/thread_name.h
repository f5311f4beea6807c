#pragma once
// Every thread the program starts is named for its role ("vistrel-io", "vistrel-shots", ...),
// so that top -H, ps -L, gdb and /proc/PID/task/TID/comm tell them apart; only the main
// thread keeps the executable's name.

/// Names the calling thread. The kernel keeps 15 bytes of a name: a longer one is cut.
void name_this_thread(const char* name);
