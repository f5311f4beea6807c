#pragma once
// Descriptors a long-running process got from whoever started it. A broker started in the
// background outlives its starter, and every descriptor it inherited (a pipe someone reads
// to its end, a socket, a lock) would stay open for as long as it runs.

/// Closes every descriptor above the standard three. Call before the process opens
/// anything and before a second thread starts: whatever is open then was inherited.
void close_inherited_descriptors();

/// Closes every descriptor from `lowest` on that /proc/self/fd lists: the way without
/// close_range (kernels before 5.9). False when the listing cannot be read; the
/// descriptors then stay open.
bool close_listed_descriptors(int lowest);
