/*
 * Pins the exact output of the value conversions with fixed inputs and expected texts, one test
 * per family of conversion. The cases share no state and can run in any order. Where a conversion
 * can refuse its input, the tests check only that no value comes back, not which error does.
 */
#include "import/parquet/parquet_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varnoke::parquet {
namespace {

TEST(ParquetValues, FloatingValuesUseTheShortestText) {
  // 0.1f is widened to double before the call, so its text carries the float's rounding error.
  struct {
    double in;
    const char* out;
  } cases[] = {
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {0.1, "0.1"},
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {123456.5, "123456.5"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.2345e17, "1.2345e17"},
      {0.00001, "0.00001"},
      {0.000001234, "1.234e-6"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_compact_json(float_json(c.in)), c.out) << c.out;
  EXPECT_TRUE(float_json(std::nan("")).is_null());
  EXPECT_TRUE(float_json(std::numeric_limits<double>::infinity()).is_null());
  EXPECT_TRUE(float_json(-std::numeric_limits<double>::infinity()).is_null());
}

TEST(ParquetValues, HalfPrecisionWidens) {
  EXPECT_EQ(half_to_double(0x3c00), 1.0);
  EXPECT_EQ(half_to_double(0xc000), -2.0);
  // A zero exponent field means no implicit leading one, so the lowest bit alone is worth 2^-24.
  EXPECT_EQ(half_to_double(0x0001), std::ldexp(1.0, -24));
  EXPECT_EQ(half_to_double(0x7bff), 65504.0);
  EXPECT_TRUE(std::isinf(half_to_double(0x7c00)));
  EXPECT_TRUE(std::isnan(half_to_double(0x7e00)));
}

TEST(ParquetValues, DecimalsPlaceThePointByTheScale) {
  EXPECT_EQ(decimal_text(-5, 3), "-0.005");
  EXPECT_EQ(decimal_text(12345, 0), "12345.");
  EXPECT_EQ(decimal_text(0, 2), "0.00");
  EXPECT_EQ(decimal_text(123, 1), "12.3");
  // The minimum has no positive counterpart in 64 bits, so negating it as int64_t would overflow.
  EXPECT_EQ(decimal_text(std::numeric_limits<std::int64_t>::min(), 18), "-9.223372036854775808");
  EXPECT_EQ(decimal_text_be(std::string("\xff\xfb", 2), 3), "-0.005");
  // The explicit length keeps the leading zero byte, which would otherwise end the string; 0x3039
  // is 12345.
  EXPECT_EQ(decimal_text_be(std::string("\x00\x30\x39", 3), 0), "12345.");
  EXPECT_EQ(decimal_text_be(std::string(""), 0), "0.");
  // 2^127 - 1 and -2^127 over 16 bytes, and a value past 128 bits.
  EXPECT_EQ(decimal_text_be("\x7f" + std::string(15, '\xff'), 0),
            "170141183460469231731687303715884105727.");
  EXPECT_EQ(decimal_text_be("\x80" + std::string(15, '\0'), 38),
            "-1.70141183460469231731687303715884105728");
  // A one followed by twenty zero bytes is 2^160, here divided by 100.
  EXPECT_EQ(decimal_text_be("\x01" + std::string(20, '\0'), 2),
            "14615016373309029182036848327162830196559325429.76");
}

TEST(ParquetValues, DatesTimesAndTimestamps) {
  EXPECT_EQ(*date_text(19753), "2024-01-31");
  EXPECT_EQ(*date_text(-719162), "0001-01-01");
  // Day -719162 is 0001-01-01, so this is the day before year 0 begins.
  EXPECT_FALSE(date_text(-719163 - 366).has_value());
  EXPECT_EQ(*time_text(34200250, 3), "09:30:00.250");
  EXPECT_EQ(*time_text(34200250000LL, 6), "09:30:00.250000");
  EXPECT_FALSE(time_text(-1, 3).has_value());
  // A full day in milliseconds is the first value past the range.
  EXPECT_FALSE(time_text(86400000, 3).has_value());
  EXPECT_EQ(*timestamp_text(1706693400250LL, 3), "2024-01-31 09:30:00.250 +00:00");
  // Division must round down, not toward zero, to land on the previous day.
  EXPECT_EQ(*timestamp_text(-1, 6), "1969-12-31 23:59:59.999999 +00:00");
  EXPECT_FALSE(timestamp_text(std::numeric_limits<std::int64_t>::max(), 3).has_value());
}

TEST(ParquetValues, Base64IsStandardAndPadded) {
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_EQ(base64("foo"), "Zm9v");
  // The six-bit groups are 62, 63 and 60, reaching both symbols of the standard alphabet.
  EXPECT_EQ(base64("\xfb\xff"), "+/8=");
}

}  // namespace
}  // namespace varnoke::parquet
