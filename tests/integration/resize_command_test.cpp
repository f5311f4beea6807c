// The real executable's `resize` on files of a temporary directory.
#include <gtest/gtest.h>

#include "images/png_codec.h"
#include "images/png_meta.h"
#include "support/child_process.h"
#include "support/png_fixtures.h"
#include "support/temp_dir.h"

namespace {

using png_test::png_header;

const std::string& kBinary = vistrel_binary();

class ResizeCommand : public ::testing::Test {
 protected:
  TempDir dir;

  std::string write_file(const std::string& name, const std::string& bytes) {
    const auto path = dir.path() / name;
    ::write_file(path, bytes);
    return path.string();
  }

  ChildRun run(std::vector<std::string> args) {
    args.insert(args.begin(), kBinary);
    return run_child(args);
  }
};

std::string real_png(std::uint32_t w, std::uint32_t h) {
  std::vector<unsigned char> pixels(std::size_t{w} * h * 3, 0x80);
  PixelView view{pixels.data(), w, h, 3, 8};
  return encode_png(view).value();
}

TEST_F(ResizeCommand, ResizesWritesAndRefuses) {
  const std::string big = write_file("big.png", real_png(2000, 1000));
  const std::string out = (dir.path() / "out.png").string();
  const ChildRun r = run({"resize", big, "--output", out});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string resized = read_file(out);
  EXPECT_EQ(png_dimensions(resized).w, 1400u);
  EXPECT_EQ(png_dimensions(resized).h, 700u);
  EXPECT_EQ(r.out, "OK: Resized " + big + ": 2000x1000 (" + std::to_string(real_png(2000, 1000).size() >> 10) +
                       " KB) -> 1400x700 (" + std::to_string(resized.size() >> 10) + " KB) saved to " + out + "\n");

  const std::string fits = write_file("fits.png", real_png(1000, 800));
  const std::string before = read_file(fits);
  const ChildRun same = run({"resize", fits});
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.out, "OK: Already within 1400px: " + fits + " 1000x800 (" + std::to_string(before.size() >> 10) +
                          " KB)\n");
  EXPECT_EQ(read_file(fits), before);

  const ChildRun missing = run({"resize", "/nonexistent/x.png"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "ERROR: Failed to read /nonexistent/x.png: No such file or directory (os error 2)\n");

  const std::string broken = write_file("broken.png", png_header(3000, 3000) + "garbage");
  const ChildRun bad = run({"resize", broken});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.rfind("ERROR: Resize failed: Failed to decode PNG: ", 0), 0u) << bad.err;

  const ChildRun unwritable = run({"resize", fits, "--output", "/nonexistent/dir/o.png"});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_EQ(unwritable.err,
            "ERROR: Failed to write /nonexistent/dir/o.png: No such file or directory (os error 2)\n");
}

}  // namespace
