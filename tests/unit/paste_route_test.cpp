#include "broker/paste_route.h"

#include <gtest/gtest.h>

namespace {

TEST(PasteDescription, KilobytesRoundHalfToEven) {
  struct Case {
    std::uint64_t bytes;
    std::uint64_t kb;
  } cases[] = {{0, 0},    {511, 0},   {512, 0},   {513, 1},   {1024, 1},     {1536, 2},
               {2560, 2}, {2561, 3},  {3584, 4},  {300000, 293}, {2097152, 2048}};
  for (const auto& c : cases) EXPECT_EQ(rounded_kb(c.bytes), c.kb) << c.bytes;
}

TEST(PasteDescription, NamesSizesBeforeAndAfterAShrink) {
  struct Case {
    const char* name;
    ImageFacts original;
    ImageFacts stored;
    const char* text;
  } cases[] = {
      {"unchanged", {1000, 800, 300000}, {1000, 800, 300000}, "Clipboard paste (1000x800, 293 KB)"},
      {"not a PNG", {0, 0, 1536}, {0, 0, 1536}, "Clipboard paste (0x0, 2 KB)"},
      {"shrunk", {2800, 1400, 2097152}, {1400, 700, 700000},
       "Clipboard paste (resized from 2800x1400, 2048 KB to 1400x700, 684 KB)"},
      {"one side shrunk", {1401, 1, 2560}, {1400, 1, 512},
       "Clipboard paste (resized from 1401x1, 2 KB to 1400x1, 0 KB)"},
  };
  for (const auto& c : cases) EXPECT_EQ(paste_description(c.original, c.stored), c.text) << c.name;
}

}  // namespace
