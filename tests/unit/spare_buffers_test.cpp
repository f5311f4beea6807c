#include "common/spare_buffers.h"

#include <gtest/gtest.h>

#include "common/memory_return.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Each test starts and ends with nothing kept: the spares are shared by the whole process.
class SpareBuffers : public ::testing::Test {
 protected:
  void SetUp() override { drop_spare_buffers(); }
  void TearDown() override { drop_spare_buffers(); }
};

TEST_F(SpareBuffers, ADroppedBufferServesTheNextRequestThatFits) {
  unsigned char* first = nullptr;
  {
    SpareBuffer b(8 * kMiB);
    first = b.get();
    b.get()[8 * kMiB - 1] = 1;  // writable to its end
  }
  EXPECT_EQ(spare_buffer_count(), 1u);
  {
    SpareBuffer larger(9 * kMiB);  // does not fit: a fresh one
    EXPECT_NE(larger.get(), first);
    SpareBuffer smaller(2 * kMiB);
    EXPECT_EQ(smaller.get(), first);
    EXPECT_EQ(smaller.capacity(), 8 * kMiB);
  }
  EXPECT_EQ(spare_buffer_bytes(), 17 * kMiB);
}

TEST_F(SpareBuffers, KeepsAFewMidSizedBuffersAndTheSmallestThatFitsGoesFirst) {
  {
    SpareBuffer a(4 * kMiB), b(2 * kMiB), c(3 * kMiB), small(kMiB / 2), huge(SPARE_BUFFER_MAX_BYTES + 1);
  }
  // Dropped in reverse order: huge and small are not kept; c, then b, then a, which pushes
  // out c, the oldest of the two kept.
  static_assert(SPARE_BUFFERS_KEPT == 2);
  EXPECT_EQ(spare_buffer_bytes(), 6 * kMiB);
  SpareBuffer fits(kMiB);
  EXPECT_EQ(fits.capacity(), 2 * kMiB);
}

TEST_F(SpareBuffers, ReturningFreeMemoryDropsThemAll) {
  { SpareBuffer b(4 * kMiB); }
  ASSERT_EQ(spare_buffer_count(), 1u);
  return_free_memory();
  EXPECT_EQ(spare_buffer_count(), 0u);
  EXPECT_EQ(spare_buffer_bytes(), 0u);
}

}  // namespace
