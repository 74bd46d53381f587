#include "import/parquet/parquet_codec.h"

#include <snappy.h>
#include <zlib.h>
#include <zstd.h>

#include <climits>

namespace varnoke::parquet {
namespace {

constexpr const char* kBadCompressed = "parquet_invalid_compressed_page";
enum codec_id { kUncompressed = 0, kSnappy = 1, kGzip = 2, kLzo = 3, kBrotli = 4, kLz4 = 5,
                kZstd = 6, kLz4Raw = 7 };

Status inflate_gzip(std::string_view in, std::string& out) {
  z_stream zs{};
  // 32 + MAX_WBITS: gzip or zlib framing, detected from the header.
  if (inflateInit2(&zs, 32 + MAX_WBITS) != Z_OK) return fail(kBadCompressed);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = Z_OK;
  for (;;) {
    rc = inflate(&zs, Z_FINISH);
    if (rc == Z_STREAM_END && zs.avail_in > 0 && zs.avail_out > 0) {
      // Another gzip member follows.
      if (inflateReset(&zs) != Z_OK) break;
      continue;
    }
    break;
  }
  bool ok = rc == Z_STREAM_END && zs.avail_out == 0;
  inflateEnd(&zs);
  if (!ok) return fail(kBadCompressed);
  return {};
}

}  // namespace

Status check_codec(int codec) {
  switch (codec) {
    case kUncompressed:
    case kSnappy:
    case kGzip:
    case kZstd:
      return {};
    case kLzo: return fail("parquet_unsupported_codec:LZO");
    case kBrotli: return fail("parquet_unsupported_codec:BROTLI");
    case kLz4: return fail("parquet_unsupported_codec:LZ4");
    case kLz4Raw: return fail("parquet_unsupported_codec:LZ4_RAW");
    default: return fail("parquet_unsupported_codec:" + std::to_string(codec));
  }
}

Status decompress(int codec, std::string_view in, std::size_t size, std::string& out) {
  if (size > static_cast<std::size_t>(INT_MAX) || in.size() > static_cast<std::size_t>(INT_MAX)) {
    return fail(kBadCompressed);
  }
  // Writers leave the body of a page without value bytes empty, whatever the codec.
  if (size == 0 && in.empty()) {
    out.clear();
    return check_codec(codec);
  }
  // Where the stream states its own size, a lie is refused before allocating.
  if (codec == kSnappy) {
    std::size_t n = 0;
    if (!snappy::GetUncompressedLength(in.data(), in.size(), &n) || n != size) {
      return fail(kBadCompressed);
    }
  } else if (codec == kZstd && !in.empty()) {
    unsigned long long n = ZSTD_getFrameContentSize(in.data(), in.size());
    if (n == ZSTD_CONTENTSIZE_ERROR || (n != ZSTD_CONTENTSIZE_UNKNOWN && n > size)) {
      return fail(kBadCompressed);
    }
  }
  out.assign(size, '\0');
  switch (codec) {
    case kUncompressed:
      if (in.size() != size) return fail(kBadCompressed);
      out.assign(in);
      return {};
    case kSnappy: {
      if (size == 0) return {};
      if (!snappy::RawUncompress(in.data(), in.size(), out.data())) return fail(kBadCompressed);
      return {};
    }
    case kGzip:
      return inflate_gzip(in, out);
    case kZstd: {
      std::size_t n = ZSTD_decompress(out.data(), out.size(), in.data(), in.size());
      if (ZSTD_isError(n) || n != size) return fail(kBadCompressed);
      return {};
    }
    default:
      return check_codec(codec);
  }
}

}  // namespace varnoke::parquet
