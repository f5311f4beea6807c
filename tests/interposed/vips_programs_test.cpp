// Resizes on many threads at once never let two threads into orc's program compile or free
// at the same time. libvips compiles a vector program for each 8-bit resample as it builds
// the operation and frees it with the pipeline's last image; orc changes its list of code
// memory unlocked on a free, so overlapping frees, or a free beside a compile, corrupt it
// (the broker's crash in orc_code_free under mixed load).
//
// This executable exports its own orc_program_compile and orc_program_free, which libvips
// binds to in place of orc's: they note any overlap, and stay inside a little longer than
// orc would so that an overlap the locking allows is seen in a few resizes rather than once
// in thousands.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "images/png_resize.h"
#include "support/png_fixtures.h"

namespace {

std::atomic<int> inside{0};
std::atomic<int> overlaps{0};
std::atomic<int> compiles{0};
std::atomic<int> frees{0};

// The real function of liborc: libvips and liborc are not in the global scope (libvips is
// opened with RTLD_LOCAL), so RTLD_NEXT would not find it.
template <typename F>
F real(const char* name) {
  static void* orc = dlopen("liborc-0.4.so.0", RTLD_LAZY);
  return orc != nullptr ? reinterpret_cast<F>(dlsym(orc, name)) : nullptr;
}

// One thread's stay in orc's compile or free.
struct Stay {
  Stay() {
    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ~Stay() { inside.fetch_sub(1); }
  Stay(const Stay&) = delete;
  Stay& operator=(const Stay&) = delete;
};

}  // namespace

extern "C" int orc_program_compile(void* program) {
  static auto compile = real<int (*)(void*)>("orc_program_compile");
  compiles.fetch_add(1);
  Stay stay;
  return compile(program);
}

extern "C" void orc_program_free(void* program) {
  static auto free_program = real<void (*)(void*)>("orc_program_free");
  frees.fetch_add(1);
  Stay stay;
  free_program(program);
}

namespace {

TEST(VipsPrograms, ConcurrentResizesNeverOverlapInOrcsCompileOrFree) {
  // 8-bit images (the ones resampled through vector programs) with shrinks of several
  // sizes, so that the programs, and the code memory they take, differ.
  struct Case {
    std::uint32_t w, h;
    std::uint8_t type;
    int channels;
    std::uint32_t max;
  } cases[] = {
      {300, 200, 2, 3, 140}, {257, 181, 6, 4, 100}, {400, 90, 0, 1, 64}, {640, 400, 2, 3, 333},
  };
  std::vector<std::string> inputs, expected;
  for (const Case& c : cases) {
    png_test::Fixture f{c.w, c.h, c.type, 8, png_test::pattern(std::size_t{c.w} * c.h * c.channels)};
    inputs.push_back(png_test::encode(f));
    auto once = resize_png(inputs.back(), c.max);
    ASSERT_TRUE(once && once->png) << c.w << "x" << c.h << ": " << (once ? "not resized" : once.error());
    expected.push_back(*once->png);
  }
  if (compiles.load() == 0) GTEST_SKIP() << "libvips runs without vector programs here (VIPS_NOVECTOR?)";

  overlaps = 0;
  constexpr int kThreads = 8, kRounds = 6;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const std::size_t i = (t + round) % inputs.size();
        auto r = resize_png(inputs[i], cases[i].max);
        if (!r || !r->png || *r->png != expected[i]) wrong.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();

  EXPECT_GT(frees.load(), kThreads * kRounds);
  EXPECT_EQ(overlaps.load(), 0) << "threads were inside orc's compile or free together";
  EXPECT_EQ(wrong.load(), 0) << "resizes that failed or differ from the same resize alone";
}

}  // namespace
