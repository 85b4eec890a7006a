// Gzip'd copies of the documents a launcher fetches (manifests, the release statement), on zlib.

#include "tools/publish/gzip_copy.h"

#include <zlib.h>

#include "tools/publish/text_file.h"

namespace launcher::publish {

Result<std::string> gzipped(std::string_view bytes) {
  z_stream stream{};
  // 15 bits of window, plus 16: a gzip header and trailer rather than zlib's.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    return fail(Error("could not start gzip"));
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return fail(Error("gzip failed"));
  return out;
}

Result<void> writeDocumentAndCompressedCopy(const std::filesystem::path& path, const std::string& text) {
  auto compressed = gzipped(text);
  if (!compressed) return fail(compressed.error());
  if (auto written = writeTextFile(path.string() + ".gz", *compressed); !written) return written;
  return writeTextFile(path, text);
}

}  // namespace launcher::publish
