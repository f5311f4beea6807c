#include "http/body_bytes.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/huge_pages.h"

namespace {

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

// The mapping of /proc/self/maps that holds `address`: its bounds and permissions. Empty
// permissions when there is none.
struct Mapping {
  std::uintptr_t from = 0, to = 0;
  std::string perms;
};

Mapping mapping_at(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::string perms;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to >> perms && dash == '-' && from <= at && at < to) {
      return Mapping{from, to, perms};
    }
  }
  return {};
}

// How many bytes of [from, from + bytes) are in memory, a page at a time (a huge page counts
// as all its small ones).
std::size_t resident_bytes(const char* from, std::size_t bytes) {
  const std::size_t page = whole_pages(1);
  std::vector<unsigned char> pages(whole_pages(bytes) / page);
  if (::mincore(const_cast<char*>(from), bytes, pages.data()) != 0) return SIZE_MAX;
  std::size_t resident = 0;
  for (unsigned char p : pages) resident += (p & 1) ? page : 0;
  return resident;
}

TEST(BodyBytes, CommitsAPrefixOfItsReservationAndGrowsInPlace) {
  BodyBytes body;
  EXPECT_EQ(body.data(), nullptr) << "nothing is reserved before it grows";
  ASSERT_TRUE(body.grow(8 * MiB, 100));
  EXPECT_EQ(body.reserved(), 8 * MiB);
  EXPECT_EQ(body.committed(), whole_pages(100)) << "whole pages";
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(body.data()) % HUGE_PAGE_BYTES, 0u)
      << "a reservation that can hold huge pages starts on their boundary";

  const Mapping writable = mapping_at(body.data());
  EXPECT_EQ(writable.perms.substr(0, 2), "rw");
  EXPECT_EQ(writable.to, reinterpret_cast<std::uintptr_t>(body.data()) + body.committed());
  const Mapping rest = mapping_at(body.data() + body.committed());
  EXPECT_EQ(rest.perms.substr(0, 3), "---") << "past the commit, nothing may be touched";
  EXPECT_EQ(rest.to, reinterpret_cast<std::uintptr_t>(body.data()) + body.reserved());

  const std::string first(3000, 'a');
  ASSERT_TRUE(body.append(first.data(), first.size()));
  const char* data = body.data();
  ASSERT_TRUE(body.grow(8 * MiB, 3 * MiB));
  EXPECT_EQ(body.data(), data) << "grown where it lies";
  EXPECT_EQ(body.committed(), 3 * MiB);
  EXPECT_EQ(mapping_at(body.data()).to, reinterpret_cast<std::uintptr_t>(body.data()) + 3 * MiB)
      << "one writable mapping";
  const std::string second(3 * MiB - 3000, 'b');
  ASSERT_TRUE(body.append(second.data(), second.size()));
  EXPECT_EQ(body.view(), first + second) << "contents kept";
  EXPECT_TRUE(body.grow(8 * MiB, MiB)) << "a smaller commit is already there";
  EXPECT_EQ(body.committed(), 3 * MiB);

  body.release();
  EXPECT_EQ(body.data(), nullptr);
  EXPECT_EQ(body.size(), 0u);
  EXPECT_EQ(body.committed(), 0u);
  EXPECT_EQ(body.reserved(), 0u);
  EXPECT_TRUE(mapping_at(data).perms.empty()) << "the address space is given back";
}

TEST(BodyBytes, RefusesWhatTheReservationOrTheRoomCannotHold) {
  const struct {
    const char* name;
    std::size_t reserve, commit, append;
    bool grown, appended;
  } cases[] = {
      {"a commit within the reservation", 64 * KiB, 64 * KiB, 64 * KiB, true, true},
      {"a commit past the reservation", 64 * KiB, 68 * KiB, 0, false, true},
      {"more than the commit", 64 * KiB, 8 * KiB, 8 * KiB + 1, true, false},
      {"a reservation no machine has", std::size_t{1} << 62, 4 * KiB, 10, false, false},
  };
  for (const auto& c : cases) {
    BodyBytes body;
    EXPECT_EQ(body.grow(c.reserve, c.commit), c.grown) << c.name;
    if (!c.grown) {
      EXPECT_EQ(body.committed(), 0u) << c.name << ": changes nothing";
    }
    const std::string bytes(c.append, 'x');
    EXPECT_EQ(body.append(bytes.data(), bytes.size()), c.appended) << c.name;
    EXPECT_EQ(body.size(), c.appended ? c.append : 0u) << c.name;
  }
}

TEST(BodyBytes, TextAssignedWholeKeepsTheRoomForThePadding) {
  const std::string texts[] = {"", "{\"line\":\"x\"}", std::string(4096 - BODY_PADDING_BYTES, 'p'),
                               std::string(3 * MiB, 'q')};
  for (const std::string& text : texts) {
    BodyBytes body;
    body = text;
    EXPECT_EQ(body.view(), text) << text.size();
    if (!text.empty()) {
      EXPECT_GE(body.committed(), text.size() + BODY_PADDING_BYTES) << text.size();
      EXPECT_EQ(body.padded().readable, body.committed()) << text.size();
      // The room after the body may be read and written.
      std::memset(const_cast<char*>(body.data()) + body.size(), 0, BODY_PADDING_BYTES);
    }
    BodyBytes copy = body;
    EXPECT_EQ(copy.view(), text) << text.size();
    BodyBytes moved = std::move(body);
    EXPECT_EQ(moved.view(), text) << text.size();
    EXPECT_TRUE(body.empty()) << text.size();  // NOLINT(bugprone-use-after-move)
    moved = moved.view().substr(0, text.size() / 2);
    EXPECT_EQ(moved.view(), text.substr(0, text.size() / 2)) << "from its own bytes";
  }
}

// With huge pages on, a huge page of a large buffer can be faulted in by a single byte: a
// body must occupy no more than it has committed, the rest of its reservation included.
TEST(BodyBytes, OccupiesNoMoreThanItHasCommitted) {
  const struct {
    const char* name;
    std::size_t commit;
  } cases[] = {
      {"one first step", 64 * KiB},
      {"most of a huge page", HUGE_PAGE_BYTES - 4 * KiB},
      {"past one huge page", HUGE_PAGE_BYTES + 64 * KiB},
  };
  for (const auto& c : cases) {
    BodyBytes body;
    ASSERT_TRUE(body.grow(50 * MiB, c.commit)) << c.name;
    const std::string bytes(body.committed(), 'z');
    ASSERT_TRUE(body.append(bytes.data(), bytes.size())) << c.name;
    EXPECT_EQ(resident_bytes(body.data(), body.reserved()), body.committed()) << c.name;
  }
}

}  // namespace
