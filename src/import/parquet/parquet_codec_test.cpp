#include "import/parquet/parquet_codec.h"

#include <gtest/gtest.h>
#include <snappy.h>
#include <zlib.h>
#include <zstd.h>

namespace varnoke::parquet {
namespace {

std::string gzip(const std::string& in) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, in.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string snappy_of(const std::string& in) {
  std::string out;
  snappy::Compress(in.data(), in.size(), &out);
  return out;
}

std::string zstd_of(const std::string& in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
  return out;
}

TEST(ParquetCodecs, RoundTripsAndSizeLies) {
  struct codec {
    int id;
    std::string (*pack)(const std::string&);
  } codecs[] = {{1, snappy_of}, {2, gzip}, {6, zstd_of}};
  for (const codec& c : codecs) {
    for (const std::string& data : {std::string(), std::string("abc"), std::string(5000, 'z')}) {
      std::string packed = c.pack(data), out;
      ASSERT_TRUE(decompress(c.id, packed, data.size(), out).has_value()) << c.id;
      EXPECT_EQ(out, data) << c.id;
      EXPECT_FALSE(decompress(c.id, packed, data.size() + 1, out).has_value()) << c.id;
      if (!data.empty()) {
        EXPECT_FALSE(decompress(c.id, packed, data.size() - 1, out).has_value()) << c.id;
        EXPECT_FALSE(decompress(c.id, packed.substr(0, packed.size() / 2), data.size(), out)
                         .has_value())
            << c.id;
      }
    }
  }
  std::string out;
  EXPECT_EQ(decompress(4, "x", 1, out).error(), "parquet_unsupported_codec:BROTLI");
  EXPECT_EQ(decompress(5, "x", 1, out).error(), "parquet_unsupported_codec:LZ4");
  EXPECT_EQ(decompress(3, "x", 1, out).error(), "parquet_unsupported_codec:LZO");
  EXPECT_EQ(decompress(7, "x", 1, out).error(), "parquet_unsupported_codec:LZ4_RAW");
}

}  // namespace
}  // namespace varnoke::parquet
