// A small document (a manifest, the release statement) read whole into memory, capped.

#include "core/document_download.h"

#include "base/text_format.h"
#include "core/http.h"

namespace launcher {
namespace {

// Whole mebibytes read as MB and the rest as KB: 2097152 gives "2 MB", 1572864 gives "1536 KB".
std::string limitText(size_t limit) {
  constexpr size_t kMiB = 1024 * 1024;
  return limit % kMiB == 0 ? textf("%d MB", limit / kMiB) : textf("%d KB", limit / 1024);
}

}  // namespace

Result<void> downloadDocumentInto(const std::string& url, const std::string& name, size_t limit,
                                  const std::function<void(std::string_view)>& sink,
                                  const std::function<void(size_t)>& sizeHint, std::stop_token stop) {
  size_t received = 0;
  bool responseArrived = false;
  HttpOptions options;
  options.stop = std::move(stop);
  // The limit and every check after it apply to the decoded bytes.
  options.decodeContent = true;
  options.onHead = [&](const HttpHead& head) -> Result<void> {
    responseArrived = true;
    if (head.contentLength && *head.contentLength > 0 && static_cast<uint64_t>(*head.contentLength) <= limit) {
      sizeHint(static_cast<size_t>(*head.contentLength));
    }
    return {};
  };
  auto head = httpGet(
      url,
      [&](std::string_view chunk) -> Result<void> {
        if (received + chunk.size() > limit) {
          return fail(Error("o documento passa de " + limitText(limit)));
        }
        received += chunk.size();
        sink(chunk);
        return {};
      },
      options);
  if (!head) {
    return fail(responseArrived ? errorf("nao foi possivel ler %s: %w", name, head.error())
                                : errorf("nao foi possivel baixar %s: %w", name, head.error()));
  }
  if (head->status != 200) {
    return fail(errorf("nao foi possivel baixar %s: servidor respondeu %s", name, head->statusLine));
  }
  return {};
}

Result<std::string> downloadDocument(const std::string& url, const std::string& name, size_t limit,
                                     std::stop_token stop) {
  std::string body;
  // A large document grown by doubling would hold up to twice its size for a moment.
  auto downloaded = downloadDocumentInto(
      url, name, limit, [&body](std::string_view chunk) { body.append(chunk); },
      [&body](size_t size) { body.reserve(size); }, std::move(stop));
  if (!downloaded) return fail(downloaded.error());
  return body;
}

}  // namespace launcher
