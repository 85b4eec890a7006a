// The packed page served from the executable's bytes, with its 404.

#include "ui/packed_files.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/text.h"

namespace launcher::ui {

// Answers site paths from an in-memory array of files. find() compares paths exactly, case
// included, and pageResponse() turns its result into a 200 or a 404, with the type read from the
// file's extension. A found file's bytes travel on as views, and only withFirstScript() builds a
// new string.
const PackedFile* PackedSite::find(std::string_view path) const {
  if (path.empty() || path == "/") path = "/index.html";
  const auto found =
      std::find_if(files.begin(), files.end(), [path](const PackedFile& file) { return file.path == path; });
  return found == files.end() ? nullptr : &*found;
}

std::string_view mimeTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
  }};
  // Only the last segment is searched for a dot: "/v1.2/readme" leaves "readme", which has none
  // and gets the default type.
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    for (const auto& [extension, type] : kTypes) {
      if (equalIgnoringCase(name.substr(dot), extension)) return type;
    }
  }
  return "application/octet-stream";
}

PageResponse pageResponse(const PackedSite* site, std::string_view path) {
  // The type comes from the stored path, not the requested one: "/" finds "/index.html" and so
  // gets text/html.
  if (const PackedFile* file = site != nullptr ? site->find(path) : nullptr) {
    return {200, "OK", mimeTypeFor(file->path), file->bytes};
  }
  return {404, "Not Found", "text/plain", "404 Not Found"};
}

std::string withFirstScript(std::string_view document, std::string_view script) {
  const size_t head = document.find("<head>");
  // Position 0 puts the script before the whole document when there is no "<head>".
  const size_t at = head == std::string_view::npos ? 0 : head + std::string_view("<head>").size();
  return std::string(document.substr(0, at)) + "<script>" + std::string(script) + "</script>" +
         std::string(document.substr(at));
}

}  // namespace launcher::ui
