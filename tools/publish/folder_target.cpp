// The push target that is a folder: each file copied beside its place, then renamed into it.

#include <fstream>
#include <system_error>

#include "core/paths.h"
#include "platform/platform.h"
#include "tools/publish/push_target.h"
#include "tools/publish/text_file.h"

namespace launcher::publish {
namespace {

// Keeps a push target's objects as plain files below one root folder. Object names are paths
// relative to that root, and the calls that take one pass it through pathOf before touching the
// disk, so a refused name fails with nothing changed. Nothing is cached between calls: each answer
// is what the folder holds at that moment. An absent object is an ordinary answer for reading and
// sizing, not an error.
class FolderTarget : public PushTarget {
 public:
  explicit FolderTarget(std::filesystem::path root) : root_(std::move(root)) {}

  Result<std::optional<std::string>> read(const std::string& name) override {
    auto path = pathOf(name);
    if (!path) return fail(path.error());
    if (!fileExists(*path)) return std::optional<std::string>();
    auto text = readTextFile(*path);
    if (!text) return fail(text.error());
    return std::optional<std::string>(std::move(*text));
  }

  // An empty optional stands for whatever keeps file_size from answering, a missing file included;
  // only a refused name comes back as an error.
  Result<std::optional<uint64_t>> sizeOf(const std::string& name) override {
    auto path = pathOf(name);
    if (!path) return fail(path.error());
    std::error_code code;
    const auto size = std::filesystem::file_size(*path, code);
    if (code) return std::optional<uint64_t>();
    return std::optional<uint64_t>(size);
  }

  Result<void> put(const std::string& name, const std::filesystem::path& from) override {
    auto to = pathOf(name);
    if (!to) return fail(to.error());
    if (auto created = platform::createDirectories(to->parent_path(), 0755); !created) return created;
    // Whole or not at all: a reader of the name sees the old file or the new one.
    const std::filesystem::path partial = to->string() + ".push-partial";
    std::error_code code;
    // Overwriting matters after an interrupted run: a leftover partial file under this name would
    // otherwise make the copy fail.
    std::filesystem::copy_file(from, partial, std::filesystem::copy_options::overwrite_existing, code);
    if (!code) std::filesystem::rename(partial, *to, code);
    if (code) {
      std::filesystem::remove(partial, code);
      return fail(systemError("put", to->string(), code));
    }
    return {};
  }

  // The keys are relative to the root, not to `folder`, with forward slashes on every platform:
  // with root /srv/www, listing "packages" gives "packages/a/b", a name that sizeOf and remove
  // take as it stands. A folder that does not exist lists as empty.
  Result<std::map<std::string, uint64_t>> list(const std::string& folder) override {
    std::map<std::string, uint64_t> listed;
    std::error_code code;
    for (auto it = std::filesystem::recursive_directory_iterator(root_ / folder, code);
         !code && it != std::filesystem::recursive_directory_iterator(); it.increment(code)) {
      std::error_code sizeCode;
      const auto size = it->is_directory() ? 0 : it->file_size(sizeCode);
      if (!it->is_directory() && !sizeCode) listed[it->path().lexically_relative(root_).generic_string()] = size;
    }
    return listed;
  }

  Result<void> remove(const std::string& name) override {
    auto path = pathOf(name);
    if (!path) return fail(path.error());
    std::error_code code;
    // Removing a name that is already gone sets no error code, so it counts as success and a
    // repeated removal does no harm.
    std::filesystem::remove(*path, code);
    if (code) return fail(systemError("remove", path->string(), code));
    return {};
  }

 private:
  // A name that would leave the folder is refused.
  Result<std::filesystem::path> pathOf(const std::string& name) const {
    auto relative = safeRelativePath(name);
    if (!relative) return fail(relative.error());
    return joinBelow(root_, *relative);
  }

  const std::filesystem::path root_;
};

}  // namespace

std::unique_ptr<PushTarget> folderTarget(std::filesystem::path root) {
  return std::make_unique<FolderTarget>(std::move(root));
}

}  // namespace launcher::publish
