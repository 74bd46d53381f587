// Conversions of Parquet values to their JSON form: floating values as the
// shortest text that reads back, decimals with their scale, dates, times and
// timestamps as UTC texts, other bytes as Base64. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json_value.h"
#include "common/result.h"

namespace varnoke::parquet {

// Shortest round-trip text; whole values keep ".0"; exponent form only outside
// 1e-5 <= |x| < 1e16; NaN and infinities are null.
json_value float_json(double x);
double half_to_double(std::uint16_t bits);

// The unscaled integer's digits with the point placed `scale` digits from the right.
std::string decimal_text(std::int64_t unscaled, int scale);
// The same for a big-endian two's-complement integer of any length.
std::string decimal_text_be(std::string_view bytes, int scale);

Result<std::string> date_text(std::int64_t days);
Result<std::string> time_text(std::int64_t value, int fraction_digits);
Result<std::string> timestamp_text(std::int64_t value, int fraction_digits);

std::string base64(std::string_view bytes);

}  // namespace varnoke::parquet
