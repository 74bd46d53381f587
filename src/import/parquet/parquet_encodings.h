// Decoders of the Parquet encodings below the value level: the RLE/bit-packed
// hybrid (levels, dictionary indices, booleans), the deprecated BIT_PACKED
// levels, and DELTA_BINARY_PACKED integers. Each reads only the bytes it is
// given and fails with "parquet_invalid_page" when they run out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace varnoke::parquet {

inline constexpr const char* kBadPage = "parquet_invalid_page";

// Bits needed for values 0..max_value.
int bit_width_for(std::uint64_t max_value);

class rle_decoder {
 public:
  rle_decoder(std::string_view data, int bit_width) : data_(data), bit_width_(bit_width) {}
  // Appends `count` values to `out`.
  Status read(std::size_t count, std::vector<std::uint32_t>& out);
  std::size_t position() const { return pos_; }

 private:
  Status next_run();

  std::string_view data_;
  int bit_width_;
  std::size_t pos_ = 0;
  // Current run: a repeated value, or bit-packed values starting at a bit offset.
  bool packed_ = false;
  std::uint64_t left_ = 0;
  std::uint32_t value_ = 0;
  std::size_t bit_pos_ = 0;  // absolute bit offset of the next packed value
};

// The deprecated BIT_PACKED level encoding: values packed from the most significant bit.
Status read_bit_packed_msb(std::string_view data, int bit_width, std::size_t count,
                           std::vector<std::uint32_t>& out);

// DELTA_BINARY_PACKED: reads exactly the values the header announces (which must be
// `count`); `consumed` receives the bytes used. 32-bit columns wrap at 32 bits.
Status read_delta_binary_packed(std::string_view data, std::size_t count, bool is_32bit,
                                std::vector<std::int64_t>& out, std::size_t& consumed);

// Unsigned LEB128 varint from data at pos.
Result<std::uint64_t> read_uleb(std::string_view data, std::size_t& pos);

}  // namespace varnoke::parquet
