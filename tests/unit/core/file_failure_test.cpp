/*
 * Checks inPlayersWords, which turns a system error into a Portuguese sentence for the player and
 * keeps the system's wording for the log. Errors built with systemError and renameError cover the
 * sentence chosen for each code. The last test takes a real failed open instead, so that the
 * platform's own error goes through the same mapping.
 */
#include "core/file_failure.h"

#include <gtest/gtest.h>

#include "base/quote.h"
#include "platform/platform.h"
#include "support/temp_home.h"

namespace launcher {
namespace {

TEST(FileFailure, TheSystemsWordsBecomeTheDetailAndThePlayerReadsWhatHappened) {
  struct Case {
    std::errc code;
    std::string text;
  };
  // Lack of space concerns the folder, so the first row shows /game/data where the others show the
  // file itself.
  const Case cases[] = {
      {std::errc::no_space_on_device, "nao ha espaco livre suficiente em \"/game/data\""},
      {std::errc::permission_denied, "sem permissao para alterar \"/game/data/a.dat\""},
      {std::errc::read_only_file_system, "sem permissao para alterar \"/game/data/a.dat\""},
      {std::errc::is_a_directory, "ha uma pasta no lugar do arquivo \"/game/data/a.dat\""},
      {std::errc::not_a_directory, "ha um arquivo no lugar de uma pasta em \"/game/data/a.dat\""},
      {std::errc::io_error, "falha de leitura ou gravacao em \"/game/data/a.dat\""},
      {std::errc::too_many_files_open, "o sistema nao conseguiu usar \"/game/data/a.dat\""},
  };
  for (const Case& c : cases) {
    const Error system = systemError("write", "/game/data/a.dat", std::make_error_code(c.code));
    const Error shown = inPlayersWords(system);
    EXPECT_EQ(shown.text(), c.text);
    EXPECT_EQ(shown.logText(), c.text + " (" + system.text() + ")");
    EXPECT_TRUE(shown.is(c.code)) << "callers still test the condition";
  }
}

TEST(FileFailure, ARenameNamesTheFileMovedAndOtherErrorsStayAsTheyAre) {
  // Of a rename's two paths the sentence shows the source, /game/a, and not the target.
  const Error renamed = renameError("/game/a", "/game/backup/a", std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(inPlayersWords(renamed).text(), "sem permissao para alterar \"/game/a\"");
  const Error portuguese("servidor respondeu 404 Not Found");
  EXPECT_EQ(inPlayersWords(portuguese).text(), portuguese.text());
  EXPECT_EQ(inPlayersWords(portuguese).logText(), portuguese.text());
}

// What the system itself reports (Win32's codes on Windows) reads the same to the player.
TEST(FileFailure, TheSystemsOwnFailuresAreAboutTheirPath) {
  test::TempDir dir;
  // The folder missing doesn't exist, so the open fails on any system. The expected sentence is
  // built from the error's own path(), whatever form the platform gave it.
  const auto opened = platform::File::open(dir.path() / "missing" / "a.dat", platform::OpenMode::kRead, 0);
  ASSERT_FALSE(opened.has_value());
  ASSERT_FALSE(opened.error().path().empty()) << opened.error().text();
  EXPECT_EQ(inPlayersWords(opened.error()).text(), quoteText(opened.error().path()) + " nao existe mais");
}

}  // namespace
}  // namespace launcher
