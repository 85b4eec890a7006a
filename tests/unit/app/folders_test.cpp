/*
 * Pins how the launcher's name comes from its executable's path, and how that name and the
 * environment give its config and cache folders. The folder tests change this process's
 * environment variables, each starting from a TempHome, and check both the chosen path and the
 * error text when no usable folder can be named.
 */
#include "app/folders.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace launcher {
namespace {

// Only the last extension goes, in either letter case: "my.game.exe" gives "my.game". Dots in
// folder names don't count, a backslash is an ordinary character, and a bare ".exe" leaves an
// empty name.
TEST(AppName, ExecutableFileNameWithoutItsExtension) {
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/z/ZentarvikLauncher.exe", "ZentarvikLauncher"},
      {"/opt/z/ZentarvikLauncher", "ZentarvikLauncher"},
      {"/opt/z/my.game.exe", "my.game"},
      {"/opt/z/Launcher", "Launcher"},
      {"/opt/z/.exe", ""},
      {"/opt/z.d/launcher", "launcher"},
      {"/opt/z/back\\slash.d\\name", "back\\slash.d\\name"},
      {"/opt/z/CAPS.EXE", "CAPS"},
  };
  for (const auto& [path, name] : cases) {
    EXPECT_EQ(appNameFromExecutable(path), name) << path;
  }
}

TEST(Folders, XdgVariablesFirstThenHome) {
  test::TempHome home;
  EXPECT_EQ(configDirectory("Z"), home.path() / ".config" / "Z");
  EXPECT_EQ(cacheDirectory("Z"), home.path() / ".cache" / "Z");
  // An empty name adds nothing, leaving the base folder itself.
  EXPECT_EQ(configDirectory(""), home.path() / ".config");

  // HOME is still set here, so these results show that the XDG variables win over it.
  setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
  setenv("XDG_CACHE_HOME", "/xdg/cache", 1);
  EXPECT_EQ(configDirectory("Z"), std::filesystem::path("/xdg/config/Z"));
  EXPECT_EQ(cacheDirectory("Z"), std::filesystem::path("/xdg/cache/Z"));
}

TEST(Folders, NeitherVariableIsAnError) {
  test::TempHome home;
  unsetenv("HOME");
  const auto config = configDirectory("Z");
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().text(), "neither $XDG_CONFIG_HOME nor $HOME are defined");
  const auto cache = cacheDirectory("Z");
  ASSERT_FALSE(cache.has_value());
  EXPECT_EQ(cache.error().text(), "neither $XDG_CACHE_HOME nor $HOME are defined");
}

TEST(Folders, RelativeXdgFolderIsAnError) {
  test::TempHome home;
  // HOME is still usable, yet a relative value is reported and not skipped in favour of it.
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  const auto config = configDirectory("Z");
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().text(), "path in $XDG_CONFIG_HOME is relative");
}

}  // namespace
}  // namespace launcher
