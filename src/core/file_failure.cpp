// A file system failure in the player's words, the system's own kept for the log.

#include "core/file_failure.h"

#include <filesystem>
#include <string>

#include "base/text_format.h"

namespace launcher {
namespace {

// Rewrites an error that carries both a path and a code into one sentence for the player. The code
// picks the sentence, the path is quoted into it, and the first text moves into the detail. Code
// and path are carried over, so a caller can still test them afterwards.
std::string folderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  // A bare name such as "a.txt" has an empty parent, so the name itself stands in for the folder.
  return folder.empty() ? path : folder;
}

std::string playersText(std::error_code code, const std::string& path) {
  if (code == std::errc::no_space_on_device || code == std::errc::file_too_large) {
    return textf("nao ha espaco livre suficiente em %q", folderOf(path));
  }
  if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted ||
      code == std::errc::read_only_file_system) {
    return textf("sem permissao para alterar %q", path);
  }
  if (code == std::errc::is_a_directory) return textf("ha uma pasta no lugar do arquivo %q", path);
  if (code == std::errc::not_a_directory) return textf("ha um arquivo no lugar de uma pasta em %q", path);
  if (code == std::errc::io_error) return textf("falha de leitura ou gravacao em %q", path);
  if (code == std::errc::no_such_file_or_directory) return textf("%q nao existe mais", path);
  return textf("o sistema nao conseguiu usar %q", path);
}

}  // namespace

Error inPlayersWords(const Error& error) {
  // The code chooses the sentence and the path fills it, so an error lacking either can't be
  // reworded.
  if (error.path().empty() || !error.code()) return error;
  return Error(playersText(error.code(), error.path()), error.code()).withDetail(error.text()).withPath(error.path());
}

}  // namespace launcher
