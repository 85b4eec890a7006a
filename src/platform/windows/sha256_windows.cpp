// SHA-256 on CNG (BCrypt) for Windows.

#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>

#include <algorithm>

#include "platform/platform.h"
#include "platform/windows/system_library.h"

namespace launcher::platform {
namespace {

// Every Windows the launcher runs on has CNG's SHA-256; without it nothing
// can be verified, so the process ends with a line that says why.
[[noreturn]] void noHashing(const char* call) {
  std::fprintf(stderr, "Error: no SHA-256: %s failed\n", call);
  std::abort();
}

// CNG's hashing, from the system folder's bcrypt.dll.
struct BCrypt {
  win32::SystemLibrary library{L"bcrypt.dll"};
  decltype(&::BCryptOpenAlgorithmProvider) openAlgorithmProvider = library.find("BCryptOpenAlgorithmProvider");
  decltype(&::BCryptCreateHash) createHash = library.find("BCryptCreateHash");
  decltype(&::BCryptHashData) hashData = library.find("BCryptHashData");
  decltype(&::BCryptFinishHash) finishHash = library.find("BCryptFinishHash");
  decltype(&::BCryptDestroyHash) destroyHash = library.find("BCryptDestroyHash");
};

const BCrypt& bcrypt() {
  static const BCrypt functions;
  if (!functions.library.complete()) noHashing("loading the system's bcrypt.dll");
  return functions;
}

// CNG's SHA-256 provider, opened once for the process.
BCRYPT_ALG_HANDLE sha256Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(
            bcrypt().openAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_HASH_REUSABLE_FLAG))) {
      noHashing("BCryptOpenAlgorithmProvider");
    }
    return handle;
  }();
  return provider;
}

}  // namespace

struct Sha256Engine::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256Engine::Sha256Engine() : state_(std::make_unique<State>()) {
  if (!BCRYPT_SUCCESS(
          bcrypt().createHash(sha256Provider(), &state_->hash, nullptr, 0, nullptr, 0, BCRYPT_HASH_REUSABLE_FLAG))) {
    noHashing("BCryptCreateHash");
  }
}

Sha256Engine::~Sha256Engine() { bcrypt().destroyHash(state_->hash); }

void Sha256Engine::update(std::span<const char> bytes) {
  // CNG takes at most 4 GiB a call.
  constexpr size_t kMaxChunk = 1u << 30;
  while (!bytes.empty()) {
    const size_t count = std::min(bytes.size(), kMaxChunk);
    bcrypt().hashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                      static_cast<ULONG>(count), 0);
    bytes = bytes.subspan(count);
  }
}

Sha256Digest Sha256Engine::finish() {
  Sha256Digest digest{};
  // A reusable hash starts over after it is finished.
  bcrypt().finishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  return digest;
}

}  // namespace launcher::platform
