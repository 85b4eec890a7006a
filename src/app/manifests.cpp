// Fetching the two manifests, caching them and swapping the snapshot in use.

#include "app/installer.h"
#include "base/path_text.h"
#include "core/http.h"
#include "core/paths.h"
#include "base/scope_exit.h"
#include "core/temporary_file.h"
#include "base/text.h"
#include "base/text_format.h"
#include "platform/platform.h"

namespace launcher {
namespace {

// No real manifest comes near this; a larger body is refused instead of exhausting memory.
constexpr size_t kMaxManifestSize = 64 * 1024 * 1024;
constexpr unsigned kFolderMode = 0755;
constexpr unsigned kFileMode = 0666;

// Names both paths, since the system's code alone doesn't tell which rename failed.
Error renameError(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code code) {
  return systemError("rename", pathText(from) + " " + pathText(to), code);
}

}  // namespace

// The caller shares ownership of an immutable snapshot: a later refresh swaps the pointer, and the
// old pair lives on until its last holder lets go.
std::shared_ptr<const Manifests> Installer::manifests() {
  MutexLock lock(mutex_);
  return manifests_;
}

Result<void> Installer::refreshManifests() {
  // Held for the whole refresh, so two refreshes can't interleave their file replacements. mutex_
  // is taken only for the swap at the end, which keeps manifests() from waiting on the network.
  // Lock order: refreshMutex_, then mutex_.
  MutexLock refreshing(refreshMutex_);
  const std::string clientName = clientManifestName(platform::osWord());
  const std::string assetsName = assetsManifestName(platform::osWord());
  auto clientBody = downloadManifest(clientName);
  if (!clientBody) {
    return fail(clientBody.error());
  }
  auto assetsBody = downloadManifest(assetsName);
  if (!assetsBody) {
    return fail(assetsBody.error());
  }
  // Both bodies must arrive and be accepted as a pair before either file is touched, so a failure
  // up to here leaves the disk and the snapshot as they were.
  auto pair = acceptManifestPair(clientName, *clientBody, assetsName, *assetsBody);
  if (!pair) {
    return fail(pair.error());
  }
  if (auto stored = replaceManifest("client.json", *clientBody); !stored) {
    return stored;
  }
  if (auto stored = replaceManifest("assets.json", *assetsBody); !stored) {
    return stored;
  }
  // Built before taking mutex_, and only after both files are stored: a failed write keeps the
  // former snapshot in use.
  auto fresh = std::make_shared<const Manifests>(Manifests{std::move(pair->client), std::move(pair->assets)});
  MutexLock lock(mutex_);
  manifests_ = std::move(fresh);
  return {};
}

Result<std::string> Installer::downloadManifest(const std::string& name) {
  const std::string url = escapeHashes(baseUrl_ + name);
  logger_.info("Downloading manifest %s", url);

  std::string body;
  // Tells a transfer that broke after the response head from one that never got a response; the
  // two have different messages.
  bool responseArrived = false;
  HttpOptions options;
  options.stop = closing_.get_token();
  options.onHead = [&responseArrived](const HttpHead&) -> Result<void> {
    responseArrived = true;
    return {};
  };
  auto head = httpGet(
      url,
      [&body](std::string_view chunk) -> Result<void> {
        // Checked before appending, so the body never grows past the limit; exactly 64 MiB still
        // passes.
        if (body.size() + chunk.size() > kMaxManifestSize) {
          return fail(Error("o documento passa de 64 MiB"));
        }
        body.append(chunk);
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
  if (isBlank(body)) {
    return fail(errorf("manifesto %s recebido vazio", name));
  }
  return body;
}

// Writes the new bytes to a temporary sibling, moves the current file to ".previous", then renames
// the sibling into place. If that last rename fails, the former file is moved back.
Result<void> Installer::replaceManifest(const std::string& name, std::string_view bytes) {
  const std::filesystem::path target = joinBelow(appDirectory(), name);
  const std::filesystem::path former = withSuffix(target, ".previous");

  if (auto created = platform::createDirectories(target.parent_path(), kFolderMode); !created) {
    return fail(errorf("nao foi possivel preparar o manifesto %s: %w", name, created.error()));
  }
  // Made beside the target so that the rename stays within one folder.
  auto temporary = createTemporarySibling(target, kFileMode);
  if (!temporary) {
    return fail(errorf("nao foi possivel preparar o manifesto %s: %w", name, temporary.error()));
  }
  const std::filesystem::path temporaryPath = temporary->path();
  // After the rename into place nothing remains under this name.
  ScopeExit removeTemporary([&temporaryPath] {
    std::error_code ignored;
    std::filesystem::remove(temporaryPath, ignored);
  });

  if (auto written = temporary->write(bytes); !written) {
    (void)temporary->close();
    return fail(errorf("nao foi possivel gravar o manifesto %s: %w", name, written.error()));
  }
  // Closed before the rename, since closing can still report a failed write and the current
  // manifest is untouched until then.
  if (auto closed = temporary->close(); !closed) {
    return fail(errorf("nao foi possivel finalizar o manifesto %s: %w", name, closed.error()));
  }

  std::error_code code;
  // Clears a backup left by an earlier run. The result is ignored: the renames below report their
  // own failures.
  std::filesystem::remove(former, code);
  // On a first download there is nothing to preserve.
  if (fileExists(target)) {
    code = platform::renameReplacing(target, former);
    if (code) {
      return fail(errorf("nao foi possivel preservar o manifesto atual %s: %w", name,
                         renameError(target, former, code)));
    }
  }
  code = platform::renameReplacing(temporaryPath, target);
  if (code) {
    // Built before `code` is reused for moving the former file back, so the error returned is the
    // one that stopped the replacement.
    const Error renameFailure = renameError(temporaryPath, target, code);
    if (fileExists(former)) {
      code = platform::renameReplacing(former, target);
    }
    return fail(errorf("nao foi possivel substituir o manifesto %s: %w", name, renameFailure));
  }
  // The new manifest is already in place, so failing to delete the backup doesn't fail the call.
  std::filesystem::remove(former, code);
  return {};
}

std::string Installer::version() {
  (void)refreshManifests();
  // A failed refresh is ignored here: the answer then comes from the snapshot already in use.
  return manifests()->client.version;
}

// Like version(), each call downloads both manifests first, so it can block on the network.
int64_t Installer::revision() {
  (void)refreshManifests();
  return manifests()->client.revision;
}

}  // namespace launcher
