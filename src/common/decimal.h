// Exact decimal numbers: a sign, a 96-bit magnitude and a scale 0..28 (the value
// is magnitude / 10^scale). Every operation that would leave that range answers
// none; nothing here ever passes through binary floating point.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnoke {

class json_value;

class decimal {
 public:
  static constexpr int kMaxScale = 28;

  decimal() = default;  // 0, scale 0
  static decimal from_int(std::int64_t v);
  // Plain notation: optional sign, digits, at most one point ("-1.50", ".5", "5.").
  // More than 28 fraction digits, or a magnitude beyond 96 bits, is none.
  static std::optional<decimal> parse(std::string_view text);
  // Plain notation, else scientific ("2.5E-3"): scale max(0, fraction digits - exponent).
  static std::optional<decimal> parse_scientific(std::string_view text);
  // From an unscaled integer (given as sign and magnitude) and a scale.
  static std::optional<decimal> from_parts(bool negative, unsigned __int128 magnitude, int scale);

  bool is_zero() const { return mag_ == 0; }
  bool is_negative() const { return neg_ && mag_ != 0; }
  int scale() const { return scale_; }
  unsigned __int128 magnitude() const { return mag_; }

  // Plain text with the scale kept ("1.50", "-0.005", "100"); zero has no sign.
  std::string to_string() const;

  // Arithmetic. Addition takes the larger scale, multiplication the sum of the
  // scales; a result needing more than 28 fraction digits or 96 bits is reduced
  // by dividing by powers of ten, rounding half to even. none: integer part does not fit.
  std::optional<decimal> add(const decimal& o) const;
  std::optional<decimal> sub(const decimal& o) const;
  std::optional<decimal> mul(const decimal& o) const;
  // Preferred scale max(s1 - s2, 0), extended until the quotient is exact, else as
  // many digits as fit, rounded half to even. Division by zero is none.
  std::optional<decimal> div(const decimal& o) const;
  decimal negate() const;
  decimal abs() const;
  // Rounded half to even to `scale` fraction digits (scale may only shrink; a larger
  // scale pads with zeros when it fits, else none).
  std::optional<decimal> round_to(int scale) const;
  // The same value with trailing fraction zeros removed ("1.500" -> "1.5").
  decimal normalized() const;
  // The integer part when it fits in 64 bits, truncated toward zero.
  std::optional<std::int64_t> to_i64_truncated() const;

  // Numeric comparison (1.0 == 1); a strict weak order usable as a map key.
  friend std::strong_ordering operator<=>(const decimal& a, const decimal& b);
  friend bool operator==(const decimal& a, const decimal& b) { return (a <=> b) == 0; }
  // Same value and same scale.
  bool identical(const decimal& o) const { return *this == o && scale_ == o.scale_; }

 private:
  bool neg_ = false;
  std::uint8_t scale_ = 0;
  unsigned __int128 mag_ = 0;  // always < 2^96
};

// An exact decimal from a JSON number (its own text) or a JSON string (its content),
// in plain notation, else scientific; none for other kinds, unreadable texts and
// magnitudes over 10^18 (10^18 itself is accepted).
std::optional<decimal> read_decimal(const json_value& value);

}  // namespace varnoke
