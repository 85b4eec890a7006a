// Making one zstd frame from its settings.

#include "tools/publish/zstd_frame.h"

#include <zstd.h>

#include <memory>
#include <thread>
#include <utility>

#include "base/text_format.h"

namespace launcher::publish {
namespace {

// Compresses one input into one zstd frame, with a context made for that call and freed at its
// end. zstdFrame sets the parameters, then the optional prefix, and compresses last, because both
// must be in place when the frame starts. set turns zstd's error codes, which come back as sizes,
// into a Result.
struct FreeContext {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

Result<void> set(ZSTD_CCtx* context, ZSTD_cParameter parameter, int value) {
  const size_t result = ZSTD_CCtx_setParameter(context, parameter, value);
  if (ZSTD_isError(result)) return fail(errorf("zstd: %s", ZSTD_getErrorName(result)));
  return {};
}

}  // namespace

int workersFor(size_t inputSize, size_t from) {
  // An input of exactly from bytes already gets workers. hardware_concurrency may return 0 when
  // the count is unknown, so the result is raised to at least 1.
  return inputSize >= from ? static_cast<int>(std::max(1u, std::thread::hardware_concurrency())) : 0;
}

Result<std::string> zstdFrame(std::string_view input, const FrameSettings& settings) {
  std::unique_ptr<ZSTD_CCtx, FreeContext> context(ZSTD_createCCtx());
  if (!context) return fail(Error("zstd: could not make an encoder"));
  for (const auto& [parameter, value] :
       {std::pair{ZSTD_c_compressionLevel, settings.level}, std::pair{ZSTD_c_windowLog, settings.windowLog},
        std::pair{ZSTD_c_enableLongDistanceMatching, settings.longDistanceMatching ? 1 : 0},
        std::pair{ZSTD_c_contentSizeFlag, 1}, std::pair{ZSTD_c_checksumFlag, 0}}) {
    if (auto ok = set(context.get(), parameter, value); !ok) return fail(ok.error());
  }
  // A library built without workers refuses any: the frame is then made on this thread.
  if (settings.workers > 0) (void)ZSTD_CCtx_setParameter(context.get(), ZSTD_c_nbWorkers, settings.workers);
  if (!settings.prefix.empty()) {
    // zstd refers to the prefix without copying it, and for the next frame only, so its bytes must
    // stay alive until ZSTD_compress2 returns. Unpacking needs the same prefix.
    const size_t referenced = ZSTD_CCtx_refPrefix(context.get(), settings.prefix.data(), settings.prefix.size());
    if (ZSTD_isError(referenced)) return fail(errorf("zstd: %s", ZSTD_getErrorName(referenced)));
  }
  // The bound is the largest size one pass can need; the resize below cuts the buffer to the
  // frame's real length.
  std::string frame(ZSTD_compressBound(input.size()), '\0');
  const size_t size = ZSTD_compress2(context.get(), frame.data(), frame.size(), input.data(), input.size());
  if (ZSTD_isError(size)) return fail(errorf("zstd: %s", ZSTD_getErrorName(size)));
  frame.resize(size);
  return frame;
}

}  // namespace launcher::publish
