// libFuzzer target over the whole Parquet reader. Smaller limits than the
// import's keep each input fast; the code paths are the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "import/parquet/parquet_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varnoke::parquet_limits limits;
  limits.max_uncompressed_bytes = 8u << 20;
  limits.max_values = 1u << 18;
  limits.max_value_bytes = 8u << 20;
  auto rows = varnoke::read_parquet_rows(
      std::string_view(reinterpret_cast<const char*>(data), size), limits);
  (void)rows;
  return 0;
}
