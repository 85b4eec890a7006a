// Applying one patch as the installer does: the reference and the patch
// mapped, the output made as a mapped file, the patch decoded into it.
// Usage: patch_apply_bench REFERENCE PATCH OUTPUT SIZE [KIND] (the output's
// bytes, as the manifest gives them; the patch entry's "kind", zstd without)
// Prints the seconds the output's making and decoding took, and its bytes.

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

#include "core/patch_reader.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  const auto kind = launcher::patchKindNamed(argc == 6 ? argv[5] : "");
  if ((argc != 5 && argc != 6) || !kind) {
    std::cerr << "usage: patch_apply_bench REFERENCE PATCH OUTPUT SIZE [bsdiff]\n";
    return 2;
  }
  using launcher::platform::MappedFile;
  auto reference = MappedFile::openForReading(argv[1]);
  auto patch = MappedFile::openForReading(argv[2]);
  if (!reference || !patch) {
    std::cerr << (reference ? patch.error() : reference.error()).text() << "\n";
    return 1;
  }
  const uint64_t size = std::stoull(argv[4]);
  std::filesystem::remove(argv[3]);
  const auto start = std::chrono::steady_clock::now();
  auto output = MappedFile::create(argv[3], size, 0644);
  if (!output) {
    std::cerr << output.error().text() << "\n";
    return 1;
  }
  if (auto applied = launcher::applyPatch(*kind, reference->bytes(), patch->bytes(), output->writableBytes());
      !applied) {
    std::cerr << applied.error().text() << "\n";
    return 1;
  }
  (void)output->close();
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  std::cout << seconds.count() << " " << size << "\n";
  return 0;
}
