// The executable with one of its libraries unloadable: a truncated copy under the library's
// soname, found first through LD_LIBRARY_PATH. A linked library stops the program before it
// runs, with the loader's own message; a library opened on first use (libvips, ICU) fails only
// the work that needs it, with a clear error. Never an abort.
#include <gtest/gtest.h>

#include <unicode/uvernum.h>

#include "e2e_support.h"

namespace {

using namespace e2e;

const std::string kIcu = "libicuuc.so." U_ICU_VERSION_SHORT;

// A directory holding the first bytes of an ELF file under each of `sonames`: too short for
// the loader, as a library cut off by a full disk or a broken package would be.
class BrokenLibraries {
 public:
  explicit BrokenLibraries(const std::vector<std::string>& sonames) {
    for (const std::string& soname : sonames) write_file(dir_.path() / soname, std::string("\x7f" "ELF\x02\x01\x01", 7));
  }
  EnvList env() const { return {{"LD_LIBRARY_PATH", dir_.path().string()}}; }
  /// What the loader says of the copy of `soname`.
  std::string too_short(const std::string& soname) const { return (dir_.path() / soname).string() + ": file too short"; }

 private:
  TempDir dir_{"vistrel-broken-libs"};
};

TEST(UnloadableLibrary, ResizeEndsWithAClearError) {
  struct Case {
    const char* soname;
    int status;
    std::string err;  ///< standard error up to the loader's message
  } cases[] = {
      {"libisal.so.2", 127, vistrel_binary() + ": error while loading shared libraries: "},
      {"libspng.so.0", 127, vistrel_binary() + ": error while loading shared libraries: "},
      {"libvips.so.42", 1, "ERROR: Resize failed: Failed to encode resized PNG: image library unavailable: "},
  };
  const TempDir dir("vistrel-resize");
  const fs::path big = dir.path() / "big.png", out = dir.path() / "out.png";
  write_file(big, png(2000, 1000));
  for (const Case& c : cases) {
    fs::remove(out);
    const BrokenLibraries broken({c.soname});
    const ChildRun r = run_vistrel({"resize", big.string(), "-o", out.string()}, {.env = broken.env()});
    EXPECT_EQ(r.status, c.status) << c.soname;
    EXPECT_EQ(r.err, c.err + broken.too_short(c.soname) + "\n") << c.soname;
    EXPECT_FALSE(fs::exists(out)) << c.soname;
  }
}

// A broker without libvips and ICU keeps serving: an oversized shot is refused with the resize
// error, and letters beyond ASCII separate the words of a file name.
TEST(UnloadableLibrary, BrokerWithoutItsLibrariesOpenedOnFirstUse) {
  const BrokenLibraries broken({"libvips.so.42", kIcu});
  BrokerOptions options = quiet_broker();
  options.env.push_back(broken.env().front());
  BrokerProcess broker(options);
  ASSERT_TRUE(broker.ready()) << broker.err();
  const fs::path small = broker.root() / "small.png", big = broker.root() / "big.png";
  write_file(small, png(800, 600));
  write_file(big, png(2000, 1000));
  // The CLI beside it has its libraries.
  const ChildOptions cli{.env = {{"HOME", broker.home().string()}}};
  const std::string port = std::to_string(broker.port());

  const ChildRun named = run_vistrel({"inject", "-c", "libs", "-d", "Straße Ω menu page", "--native", "-p", port,
                                      small.string()},
                                     cli);
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_TRUE(fs::exists(broker.data_dir() / "libs" / "stra-e-menu-page.png")) << named.out;

  const ChildRun oversized = run_vistrel({"inject", "-c", "libs", "-d", "Settings page at full size", "--native",
                                          "-p", port, big.string()},
                                         cli);
  EXPECT_EQ(oversized.status, 1) << oversized.out;
  EXPECT_NE(oversized.err.find("Failed to encode resized PNG: image library unavailable: " +
                                broken.too_short("libvips.so.42")),
            std::string::npos)
      << oversized.err;

  EXPECT_EQ(http_get(broker.port(), "/health").result_int(), 200);
  EXPECT_TRUE(broker.running());
  EXPECT_EQ(shots_of(broker, "libs").size(), 1u);
}

}  // namespace
