#pragma once

// The gzip'd copy a static server sends in place of a document to a client
// that accepts it (nginx's gzip_static), written beside the document.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace launcher::publish {

// `bytes` as one gzip member at the strongest level.
Result<std::string> gzipped(std::string_view bytes);

// The decoded content of a gzip file; nullopt when there is none, an error when it does not decode.
std::optional<Result<std::string>> gunzippedFile(const std::filesystem::path& path);

// Writes `path` + ".gz" with `text` gzip'd, then `path` with `text`, each
// renamed into place whole: a reader of either name sees a whole document,
// and the compressed copy is never older than the document after it.
Result<void> writeDocumentAndCompressedCopy(const std::filesystem::path& path, const std::string& text);

}  // namespace launcher::publish
