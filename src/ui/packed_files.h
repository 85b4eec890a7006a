#pragma once

// The page's files packed into the executable, looked up by path.

#include <span>
#include <string>
#include <string_view>

namespace launcher::ui {

// One file of the page, compiled into the executable.
struct PackedFile {
  std::string_view path;  // site path, starting with "/"
  std::string_view bytes;
};

// The page's files, served as the root of the window's site.
struct PackedSite {
  std::span<const PackedFile> files;

  // The file at a site path; "/" means "/index.html". Nothing for any other
  // path: the site never falls back to the disk.
  const PackedFile* find(std::string_view path) const;
};

// The MIME type a browser expects for a file name.
std::string_view mimeTypeFor(std::string_view path);

// What the window's engine is answered for a site path: the packed file, or
// a 404 for anything else.
struct PageResponse {
  int status = 200;
  std::string_view reason;
  std::string_view contentType;
  std::string_view body;
};
PageResponse pageResponse(const PackedSite* site, std::string_view path);

// An HTML document with `script` as its first script: in a script element
// right after its head's opening tag, or at its start when it has none.
std::string withFirstScript(std::string_view document, std::string_view script);

}  // namespace launcher::ui
