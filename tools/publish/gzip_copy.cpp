// Gzip'd copies of the documents a launcher fetches (manifests, the release statement), on zlib.

#include "tools/publish/gzip_copy.h"

#include <zlib.h>

#include <array>

#include "base/text_format.h"

#include "tools/publish/text_file.h"

namespace launcher::publish {

// Compresses and decompresses whole documents in memory, and writes a document together with its
// gzip'd copy. Both directions use the same window setting, so what gzipped makes, gunzippedFile
// can read back.
Result<std::string> gzipped(std::string_view bytes) {
  z_stream stream{};
  // 15 bits of window, plus 16: a gzip header and trailer rather than zlib's.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    return fail(Error("could not start gzip"));
  }
  // With room for deflateBound's worst case, a single deflate call with Z_FINISH can take all the
  // input and end the stream, so no output loop is needed.
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  // total_out is the length really written; the rest of the worst-case buffer is cut off here.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return fail(Error("gzip failed"));
  return out;
}

std::optional<Result<std::string>> gunzippedFile(const std::filesystem::path& path) {
  std::error_code code;
  if (!std::filesystem::exists(path, code)) return std::nullopt;
  auto compressed = readTextFile(path);
  if (!compressed) return Result<std::string>(fail(compressed.error()));
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return Result<std::string>(fail(Error("could not start gunzip")));
  stream.next_in = reinterpret_cast<Bytef*>(compressed->data());
  stream.avail_in = static_cast<uInt>(compressed->size());
  std::string out;
  std::array<char, 64 * 1024> buffer;
  int result = Z_OK;
  // Z_OK means progress with more to come. A file cut short ends in Z_BUF_ERROR once the input
  // runs out, which leaves the loop and is reported below as not whole; an empty file goes the
  // same way.
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer.data(), buffer.size() - stream.avail_out);
  }
  inflateEnd(&stream);
  if (result != Z_STREAM_END) return Result<std::string>(fail(errorf("%s is not a whole gzip file", path)));
  return Result<std::string>(std::move(out));
}

// Compression comes before either write, so when it fails both files on disk stay as they were.
Result<void> writeDocumentAndCompressedCopy(const std::filesystem::path& path, const std::string& text) {
  auto compressed = gzipped(text);
  if (!compressed) return fail(compressed.error());
  if (auto written = writeTextFile(path.string() + ".gz", *compressed); !written) return written;
  return writeTextFile(path, text);
}

}  // namespace launcher::publish
