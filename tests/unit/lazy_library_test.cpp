#include "common/lazy_library.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LazyLibrary, FindsNamesInAnInstalledLibrary) {
  LazyLibrary spng("libspng.so.0");
  std::string why;
  EXPECT_TRUE(spng.open(&why)) << why;
  EXPECT_NE(spng.find("spng_ctx_new"), nullptr);
  EXPECT_EQ(spng.find("no_such_function"), nullptr);
}

TEST(LazyLibrary, MissingLibraryIsReportedNotFatal) {
  LazyLibrary missing("libvistrel-no-such-library.so.1");
  std::string why;
  EXPECT_FALSE(missing.open(&why));
  EXPECT_NE(why.find("libvistrel-no-such-library.so.1"), std::string::npos) << why;
  EXPECT_EQ(missing.find("anything"), nullptr);
}

}  // namespace
