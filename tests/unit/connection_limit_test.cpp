#include "http/connection_limit.h"

#include <memory>

#include <gtest/gtest.h>

namespace {

TEST(ConnectionLimit, CapLeavesDescriptorsForFilesAndChildren) {
  const struct {
    const char* name;
    std::uint64_t descriptors;
    std::size_t cap;
  } cases[] = {
      {"common default", 1024, 922},
      {"small limit keeps the fixed reserve", 200, 136},
      {"tiny limit still serves one", 10, 1},
      {"large limit stops at the ceiling", 1'048'576, MAX_OPEN_CONNECTIONS},
      {"unlimited", UINT64_MAX, MAX_OPEN_CONNECTIONS},
      {"unknown", 0, MAX_OPEN_CONNECTIONS},
  };
  for (const auto& c : cases) EXPECT_EQ(connection_cap(c.descriptors), c.cap) << c.name;
}

TEST(ConnectionLimit, SlotsCountWhileTheyLive) {
  auto count = std::make_shared<ConnectionCount>(2);
  ConnectionCount::Slot a = count->take();
  EXPECT_FALSE(count->full());
  {
    ConnectionCount::Slot b = count->take();
    EXPECT_TRUE(count->full());
    ConnectionCount::Slot moved(std::move(b));
    EXPECT_EQ(count->open(), 2u) << "a move does not count twice";
  }
  EXPECT_EQ(count->open(), 1u);
  a.reset();
  a.reset();
  EXPECT_EQ(count->open(), 0u) << "a reset slot is not counted off twice";
}

TEST(ConnectionLimit, RaisesTheSoftLimitToTheHardOne) {
  const std::uint64_t raised = raise_descriptor_limit();
  EXPECT_GT(raised, 0u);
  EXPECT_EQ(descriptor_limit(), raised);
}

}  // namespace
