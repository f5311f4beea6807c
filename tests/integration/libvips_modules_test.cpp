// libvips starts without its optional format modules (ImageMagick, poppler, ...): the process
// points VIPSHOME nowhere for itself before any thread runs, and the programs it starts get
// the environment the user gave it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "e2e_support.h"
#include "support/fake_broker.h"

namespace {

using namespace e2e;

TEST(LibvipsModules, BrokerResizesWithoutThem) {
  BrokerProcess broker(quiet_broker());
  ASSERT_TRUE(broker.ready()) << broker.err();
  const fs::path big = broker.root() / "big.png";
  write_file(big, png(2000, 1000));
  const ChildRun r = run_cli(broker, {"inject", "-c", "vips", "-d", "Wide settings page", "--native", big.string()});
  ASSERT_EQ(r.status, 0) << r.err;

  const std::string maps = read_file("/proc/" + std::to_string(broker.pid()) + "/maps");
  EXPECT_NE(maps.find("/libvips.so.42"), std::string::npos);
  EXPECT_EQ(maps.find("/vips-modules-"), std::string::npos);
}

TEST(LibvipsModules, ChildrenGetTheUsersVipshome) {
  const TempDir dir("vistrel-vipshome");
  // A curl that writes down the VIPSHOME it was given.
  const fs::path seen = dir.path() / "seen";
  write_file(dir.path() / "curl", "#!/bin/sh\nprintf '%s' \"${VIPSHOME-unset}\" > \"" + seen.string() +
                                      "\"\nprintf 200\n");
  ::chmod((dir.path() / "curl").c_str(), 0755);
  FakeBroker broker;
  broker.answer_json("/api/viewer-status?channel=demo", R"({"viewers":0,"visible":0})");
  struct Case {
    const char* users;  ///< nullptr: unset
    const char* child;
  } cases[] = {{nullptr, "unset"}, {"/opt/vips-elsewhere", "/opt/vips-elsewhere"}};
  for (const Case& c : cases) {
    ChildOptions opts;
    opts.env = {{"PATH", dir.path().string() + ":" + std::getenv("PATH")}};
    if (c.users != nullptr) opts.env.push_back({"VIPSHOME", c.users});
    const ChildRun r = run_vistrel({"viewers", "-c", "demo", "--url", "http://host/", "-p", broker.port_text()}, opts);
    EXPECT_EQ(r.status, 3) << c.child << "\n" << r.err;
    EXPECT_EQ(read_file(seen), c.child);
  }
}

}  // namespace
