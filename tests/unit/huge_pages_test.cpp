#include "common/huge_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The VmFlags line of the mapping of /proc/self/smaps that holds `address`.
std::string vm_flags_at(std::uintptr_t address) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-') {
      inside = from <= address && address < to;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return {};
}

bool huge_pages_possible() {
  std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text;
  std::getline(mode, text);
  return !text.empty() && text.find("[never]") == std::string::npos;
}

TEST(HugePages, ReserveKeepsTheTextWhateverTheSize) {
  const std::size_t capacities[] = {0, 10, 4096, 3 * HUGE_PAGE_BYTES + 123};
  for (std::size_t capacity : capacities) {
    std::string text = "kept as it was";
    reserve_huge(text, capacity);
    EXPECT_EQ(text, "kept as it was") << capacity;
    EXPECT_GE(text.capacity(), capacity) << capacity;
  }
}

TEST(HugePages, ABufferOfSeveralHugePagesIsAdvised) {
  if (!huge_pages_possible()) GTEST_SKIP() << "transparent huge pages are off on this machine";
  std::string text;
  reserve_huge(text, 4 * HUGE_PAGE_BYTES);
  const auto start = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t aligned = (start + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
  EXPECT_NE(vm_flags_at(aligned).find(" hg"), std::string::npos) << vm_flags_at(aligned);
}

TEST(HugePages, ARangeWithoutAWholeHugePageIsLeftAlone) {
  std::string text;
  text.reserve(HUGE_PAGE_BYTES);  // one huge page at most, never whole once the header is counted
  const auto start = reinterpret_cast<std::uintptr_t>(text.data());
  prefer_huge_pages(text.data(), HUGE_PAGE_BYTES - 1);
  EXPECT_EQ(vm_flags_at(start).find(" hg"), std::string::npos) << vm_flags_at(start);
}

}  // namespace
