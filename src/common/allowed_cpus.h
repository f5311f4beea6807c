#pragma once
#include <vector>

/// The processors this process may run on (its affinity mask, which taskset, cgroups and
/// container limits narrow), in ascending order; every online one when it cannot be read.
/// Thread counts follow its size, not the machine's processor count.
std::vector<int> allowed_cpus();
