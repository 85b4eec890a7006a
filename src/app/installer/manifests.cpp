// Fetching the two manifests, caching them and swapping the snapshot in use.

#include "app/installer/installer.h"
#include "base/path_text.h"
#include "base/scope_exit.h"
#include "base/text.h"
#include "base/text_format.h"
#include "core/document_download.h"
#include "core/http.h"
#include "core/own_files.h"
#include "core/paths.h"
#include "core/temporary_file.h"
#include "platform/platform.h"

namespace launcher {
namespace {

// No real manifest comes near this; a larger body is refused instead of exhausting memory.
constexpr size_t kMaxManifestSize = 64 * 1024 * 1024;

}  // namespace

std::shared_ptr<const Manifests> Installer::manifests() {
  MutexLock lock(mutex_);
  return manifests_;
}

Result<void> Installer::refreshManifests() {
  MutexLock refreshing(refreshMutex_);
  const std::string clientName = clientManifestName(platform::osWord());
  const std::string assetsName = assetsManifestName(platform::osWord());
  // With trusted keys, the manifests are read only when they are the ones
  // the publisher signed, so an altered one is never even parsed.
  std::optional<ReleaseStatement> release;
  if (release_.enabled()) {
    auto accepted = release_.fetch(server_, closing_);
    if (!accepted) return fail(accepted.error());
    release = std::move(*accepted);
  }
  const std::string clientCopy(own::kClientManifestCopy);
  const std::string assetsCopy(own::kAssetsManifestCopy);
  auto clientBody =
      release ? statedManifest(*release, clientName, clientCopy) : downloadManifest(clientName, clientName, clientCopy);
  if (!clientBody) {
    return fail(clientBody.error());
  }
  auto assetsBody =
      release ? statedManifest(*release, assetsName, assetsCopy) : downloadManifest(assetsName, assetsName, assetsCopy);
  if (!assetsBody) {
    return fail(assetsBody.error());
  }
  auto pair = acceptManifestPair(clientName, clientBody->text(), assetsName, assetsBody->text());
  if (!pair) {
    return fail(pair.error());
  }
  // Signed, the manifests are trusted for every byte they let through: none may leave a check out.
  if (release) {
    for (const auto& [name, files] :
         {std::pair{&clientName, &pair->client.files}, {&assetsName, &pair->assets.files}}) {
      if (auto checkable = requireCheckableEntries(*name, *files); !checkable) {
        logger_.error("Manifest %s refused: %v", *name, checkable.error());
        return fail(checkable.error());
      }
    }
  }
  keepCachedCopy(clientCopy, *clientBody);
  keepCachedCopy(assetsCopy, *assetsBody);
  if (release) {
    if (auto remembered = release_.remember(*release); !remembered) return fail(remembered.error());
  }
  auto fresh = std::make_shared<const Manifests>(Manifests{std::move(pair->client), std::move(pair->assets)});
  MutexLock lock(mutex_);
  manifests_ = std::move(fresh);
  return {};
}

// A signed release's manifest, checked against the statement before it is
// parsed. The statement names its bytes, so the cached copy, when it holds
// them, serves without a request: an idle start fetches the statement
// alone. Otherwise the manifest comes from the name of its content, which
// no cache can hold stale, when the statement gives one.
Result<ManifestBody> Installer::statedManifest(const ReleaseStatement& release, const std::string& name,
                                               const std::string& cachedName) {
  const auto stated = release.files.find(name);
  if (stated != release.files.end()) {
    auto cached = ManifestBody::cachedCopy(fileSystem_, joinBelow(appDirectory(), cachedName));
    if (cached && static_cast<int64_t>(cached->bytes().size()) == stated->second.size &&
        checkStatedFile(release, name, cached->bytes())) {
      cached->release();
      logger_.info("Manifest %s unchanged: the cached %s is the one the release statement names", name, cachedName);
      return cached;
    }
  }
  const bool addressed = stated != release.files.end() && !stated->second.path.empty();
  auto body = downloadManifest(name, addressed ? stated->second.path : name, cachedName);
  if (!body) return body;
  if (auto checked = checkStatedFile(release, name, body->bytes()); !checked) {
    logger_.error("Manifest %s refused: %v", name, checked.error());
    return fail(checked.error());
  }
  body->release();
  return body;
}

Result<ManifestBody> Installer::downloadManifest(const std::string& name, const std::string& path,
                                                 const std::string& cachedName) {
  const std::string url = server_.documentUrl(path);
  logger_.info("Downloading manifest %s", url);

  ManifestBody body(fileSystem_, joinBelow(appDirectory(), cachedName));
  auto downloaded = downloadDocumentInto(
      url, name, kMaxManifestSize, [&body](std::string_view chunk) { body.append(chunk); },
      [&body](size_t size) { body.reserve(size); }, closing_);
  if (!downloaded) return fail(downloaded.error());
  if (auto finished = body.finish(); !finished) {
    return fail(errorf("nao foi possivel ler %s: %w", name, finished.error()));
  }
  if (isBlank(body.bytes())) {
    return fail(errorf("manifesto %s recebido vazio", name));
  }
  return body;
}

// No run reads the cached copies back: a copy that can't be saved (a full
// disk) must not keep the player from a game that is installed, and one that
// already holds the bytes is not written again.
void Installer::keepCachedCopy(const std::string& name, ManifestBody& body) {
  if (body.isCachedCopy()) return;
  const std::filesystem::path target = joinBelow(appDirectory(), name);
  auto stored = [&]() -> Result<void> {
    if (auto moved = body.takeFile()) {
      ScopeExit removeMoved([this, &moved] { (void)fileSystem_.remove(*moved); });
      if (filesHoldTheSame(target, *moved)) return {};
      return replaceManifest(name, *moved);
    }
    if (fileHolds(target, body.bytes())) return {};
    return replaceManifest(name, body.bytes());
  }();
  if (!stored) {
    logger_.warning("Could not keep the cached copy of %s (the next refresh tries again): %v", name, stored.error());
  }
}

Result<void> Installer::replaceManifest(const std::string& name, std::string_view bytes) {
  const std::filesystem::path target = joinBelow(appDirectory(), name);
  if (auto created = fileSystem_.createDirectories(target.parent_path(), kFolderMode); !created) {
    return fail(errorf("nao foi possivel preparar o manifesto %s: %w", name, created.error()));
  }
  auto temporary = createTemporarySibling(fileSystem_, target, kFileMode);
  if (!temporary) {
    return fail(errorf("nao foi possivel preparar o manifesto %s: %w", name, temporary.error()));
  }
  const std::filesystem::path temporaryPath = temporary->path();
  // After the rename into place nothing remains under this name.
  ScopeExit removeTemporary([this, &temporaryPath] { (void)fileSystem_.remove(temporaryPath); });

  if (auto written = temporary->write(bytes); !written) {
    (void)temporary->close();
    return fail(errorf("nao foi possivel gravar o manifesto %s: %w", name, written.error()));
  }
  if (auto closed = temporary->close(); !closed) {
    return fail(errorf("nao foi possivel finalizar o manifesto %s: %w", name, closed.error()));
  }
  return replaceManifest(name, temporaryPath);
}

Result<void> Installer::replaceManifest(const std::string& name, const std::filesystem::path& temporaryPath) {
  const std::filesystem::path target = joinBelow(appDirectory(), name);
  const std::filesystem::path former = withSuffix(target, own::kFormerSuffix);
  (void)fileSystem_.remove(former);
  if (fileExists(target)) {
    if (auto kept = fileSystem_.rename(target, former); !kept) {
      return fail(errorf("nao foi possivel preservar o manifesto atual %s: %w", name, kept.error()));
    }
  }
  if (auto replaced = fileSystem_.rename(temporaryPath, target); !replaced) {
    if (fileExists(former)) (void)fileSystem_.rename(former, target);
    return fail(errorf("nao foi possivel substituir o manifesto %s: %w", name, replaced.error()));
  }
  (void)fileSystem_.remove(former);
  return {};
}

std::string Installer::version() {
  if (!takeStartupRefresh(&StartupCheck::versionTaken)) (void)refreshManifests();
  return manifests()->client.version;
}

int64_t Installer::revision() {
  if (!takeStartupRefresh(&StartupCheck::revisionTaken)) (void)refreshManifests();
  return manifests()->client.revision;
}

}  // namespace launcher
