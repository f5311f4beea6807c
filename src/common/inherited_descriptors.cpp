#include "common/inherited_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/open_dir.h"

void close_inherited_descriptors() {
  if (::close_range(3, ~0U, 0) == 0) return;
  (void)close_listed_descriptors(3);
}

bool close_listed_descriptors(int lowest) {
  std::vector<int> listed;
  {
    OpenDir listing(AT_FDCWD, "/proc/self/fd");
    if (!listing.ok()) return false;
    listing.each_name([&](std::string_view name) {
      int fd = -1;
      const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
      if (ec == std::errc() && end == name.data() + name.size() && fd >= lowest && fd != listing.fd())
        listed.push_back(fd);
    });
  }
  // Closed once the listing is done: the directory changes with every close.
  for (const int fd : listed) ::close(fd);
  return true;
}
