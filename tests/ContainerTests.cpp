/*
 * Checks where data folders are placed, by setting the environment and comparing whole paths.
 * XDG_DATA_HOME comes first, then .local/share under HOME, and a value that isn't absolute is
 * passed over.
 */
#include "platform/Container.h"

#include <gtest/gtest.h>

#include "tests/TestSupport.h"

namespace quelt::platform {
namespace {

using testing::ScopedEnv;

TEST(ContainerTest, Locations) {
  struct Case {
    std::optional<std::string> dataHome;
    std::optional<std::string> home;
    std::optional<std::string> group;
    const char* why;
  } cases[] = {
      {"/x/data", "/home/u", "/x/data/group-containers/G.app", "XDG_DATA_HOME wins"},
      {std::nullopt, "/home/u", "/home/u/.local/share/group-containers/G.app", "HOME default"},
      {"relative", "/home/u", "/home/u/.local/share/group-containers/G.app",
       "a relative XDG_DATA_HOME is ignored"},
      {"", "/home/u", "/home/u/.local/share/group-containers/G.app", "empty is ignored"},
      {std::nullopt, std::nullopt, std::nullopt, "no base at all"},
      {std::nullopt, "relative", std::nullopt, "a relative HOME is no base"},
  };
  for (const auto& c : cases) {
    // Holds for one row only: both variables are set anew each time round, and std::nullopt leaves
    // one unset.
    ScopedEnv a("XDG_DATA_HOME", c.dataHome);
    ScopedEnv b("HOME", c.home);
    EXPECT_EQ(container::groupContainer("G.app"), c.group) << c.why;
  }
}

// A name becomes one folder under the base, so empty names, dots and slashes get no path at all.
TEST(ContainerTest, IdentifiersNeverClimbOutOfTheDataFolder) {
  ScopedEnv a("XDG_DATA_HOME", "/x/data");
  EXPECT_EQ(container::appSupport("org.quelt.Quelt"), "/x/data/org.quelt.Quelt");
  for (const char* bad : {"", ".", "..", "a/b", "../etc"}) {
    EXPECT_FALSE(container::groupContainer(bad)) << bad;
    EXPECT_FALSE(container::appSupport(bad)) << bad;
  }
}

}  // namespace
}  // namespace quelt::platform
