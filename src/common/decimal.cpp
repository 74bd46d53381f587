// Exact decimal arithmetic. Every result is computed exactly in a wide integer
// first and then, when it needs more than 28 fraction digits or 96 bits, cut
// once by a power of ten with rounding half to even (one division, so there is
// never a double rounding).
#include "common/decimal.h"

#include <algorithm>

#include "common/json_value.h"
#include "common/wide_uint.h"

namespace varnoke {

namespace {

using detail::u128;
using detail::wide_uint;

// 2^96 itself is already too large; the greatest magnitude is 79228162514264337593543950335, which
// has 29 digits.
constexpr u128 kMagnitudeLimit = static_cast<u128>(1) << 96;  // magnitudes stay below
constexpr int kMaxExponentDigits = 6;                         // longer exponents never fit

constexpr u128 pow10_u128(int n) {
  u128 r = 1;
  for (int i = 0; i < n; ++i) r *= 10;
  return r;
}

// Stops at 10^38, the largest power of ten below 2^128. Scales up to 28 and steps up to 19 index
// it directly.
struct pow10_table {
  u128 v[39];
  constexpr pow10_table() : v() {
    for (int i = 0; i <= 38; ++i) v[i] = pow10_u128(i);
  }
};
constexpr pow10_table kPow10;

constexpr int kPow10StepDigits = 19;  // 10^19 is the largest power of ten in 64 bits

// Returns mag * 10^digits, multiplying in steps because mul_small takes a 64-bit factor: 28 digits
// become 10^19 and then 10^9. Callers ask for at most 29 digits, so a 96-bit magnitude grows to
// less than 193 bits.
wide_uint scaled(u128 mag, int digits) {
  wide_uint w = wide_uint::from(mag);
  while (digits > 0) {
    const int step = std::min(digits, kPow10StepDigits);
    w.mul_small(static_cast<std::uint64_t>(kPow10.v[step]));
    digits -= step;
  }
  return w;
}

// n / 10^k rounded half to even; `sticky` says the true value lies just above n.
wide_uint round_div_pow10(wide_uint n, int k, bool sticky) {
  // `sticky` has no effect here, so a caller with an inexact n must cut at least one digit;
  // reduce() sees to that.
  if (k == 0) return n;
  int before_last = k - 1;
  while (before_last > 0) {
    const int step = std::min(before_last, kPow10StepDigits);
    // Only whether something nonzero was dropped matters for these lower digits. The last cut
    // digit alone decides, with `sticky` separating an exact half from more than half.
    if (n.div_small(static_cast<std::uint64_t>(kPow10.v[step])) != 0) sticky = true;
    before_last -= step;
  }
  const std::uint64_t last = n.div_small(10);
  // An exact half goes to the even neighbour: 2345 cut by one digit stays 234, while 2355 becomes
  // 236.
  if (last > 5 || (last == 5 && (sticky || (n.limb[0] & 1) != 0))) n.add_small(1);
  return n;
}

}  // namespace

// Builds the decimal nearest to n / 10^scale (n exact, or just below the true
// value when `sticky`, in which case at least one digit is always cut).
static std::optional<decimal> reduce(bool negative, const wide_uint& n, int scale, bool sticky) {
  // k is the number of digits to cut, starting from what the scale limit demands.
  int k = std::max(0, scale - decimal::kMaxScale);
  if (sticky) k = std::max(k, 1);
  const int bits = n.bit_length();
  // A low first guess for k. n is at least 2^(bits-1), so at least (bits-97) * log10(2) digits
  // must go. The constant is rounded down and the cast truncates, so the guess can't cut more
  // digits than needed.
  if (bits > 97) k = std::max(k, static_cast<int>((bits - 97) * 0.30102999));
  for (; scale - k >= 0; ++k) {
    // Each try divides the original n again, not the last quotient, which keeps this to a single
    // rounding. The retry is also needed when rounding up carries the quotient to 2^96.
    const wide_uint q = round_div_pow10(n, k, sticky);
    if (q.fits96()) return decimal::from_parts(negative, q.low128(), scale - k);
  }
  // All fraction digits are gone and the integer part is still too wide.
  return std::nullopt;
}

decimal decimal::from_int(std::int64_t v) {
  decimal d;
  d.neg_ = v < 0;
  // Negating in unsigned arithmetic keeps INT64_MIN exact.
  d.mag_ = v < 0 ? static_cast<u128>(0 - static_cast<std::uint64_t>(v)) : static_cast<u128>(v);
  return d;
}

std::optional<decimal> decimal::from_parts(bool negative, u128 magnitude, int scale) {
  if (magnitude >= kMagnitudeLimit || scale < 0 || scale > kMaxScale) return std::nullopt;
  decimal d;
  // Zero is stored without a sign, so "-0.00" reads as 0.00 with its scale kept.
  d.neg_ = negative && magnitude != 0;
  d.mag_ = magnitude;
  d.scale_ = static_cast<std::uint8_t>(scale);
  return d;
}

std::optional<decimal> decimal::parse(std::string_view t) {
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    negative = t[i] == '-';
    ++i;
  }
  u128 mag = 0;
  int digits = 0;
  int fraction = -1;  // digits after the point; -1 while no point was seen
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '.') {
      if (fraction >= 0) return std::nullopt;
      fraction = 0;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    // Can't overflow: mag is below 2^96 before the step, so the result stays below 2^100. Leading
    // zeros are harmless for the same reason.
    mag = mag * 10 + static_cast<unsigned>(c - '0');
    if (mag >= kMagnitudeLimit) return std::nullopt;
    ++digits;
    // Counts trailing zeros too, so 29 fraction digits are refused even if they are all zero.
    if (fraction >= 0 && ++fraction > kMaxScale) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  return from_parts(negative, mag, std::max(fraction, 0));
}

std::optional<decimal> decimal::parse_scientific(std::string_view text) {
  if (auto plain = parse(text)) return plain;
  const std::size_t e = text.find_first_of("eE");
  if (e == std::string_view::npos) return std::nullopt;
  const auto mantissa = parse(text.substr(0, e));
  if (!mantissa) return std::nullopt;
  std::string_view exp = text.substr(e + 1);
  bool exp_negative = false;
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
    exp_negative = exp[0] == '-';
    exp.remove_prefix(1);
  }
  if (exp.empty()) return std::nullopt;
  long exponent = 0;
  int significant = 0;
  for (char c : exp) {
    if (c < '0' || c > '9') return std::nullopt;
    exponent = exponent * 10 + (c - '0');
    // Counting starts at the first nonzero digit, so leading zeros in the exponent are free. The
    // early return also keeps `exponent` far from overflow.
    if (exponent != 0 && ++significant > kMaxExponentDigits) return std::nullopt;
  }
  if (exp_negative) exponent = -exponent;
  // "2.5E-3" has magnitude 25 and scale 1, giving scale 1 + 3 = 4, or 0.0025. "1.5E2" gives 1 - 2
  // = -1, so the magnitude must be multiplied by 10.
  const long scale = static_cast<long>(mantissa->scale_) - exponent;
  if (scale > kMaxScale) return std::nullopt;
  if (scale >= 0) return from_parts(mantissa->neg_, mantissa->mag_, static_cast<int>(scale));
  // Must come before the size check below, or "0e999999" would be refused. The result is plain 0,
  // without the mantissa's scale.
  if (mantissa->mag_ == 0) return decimal();
  if (-scale > 29) return std::nullopt;  // 10^29 alone exceeds 96 bits
  const wide_uint w = scaled(mantissa->mag_, static_cast<int>(-scale));
  if (!w.fits96()) return std::nullopt;
  return from_parts(mantissa->neg_, w.low128(), 0);
}

std::string decimal::to_string() const {
  // Digits are collected lowest first. A magnitude has at most 29 digits, and padding to scale 28
  // also ends at 29, so 40 is enough. The padding puts a zero before the point: magnitude 5 with
  // scale 3 prints as 0.005.
  char digits[40];
  int n = 0;
  u128 m = mag_;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(m % 10));
    m /= 10;
  } while (m != 0);
  while (n <= scale_) digits[n++] = '0';
  std::string out;
  out.reserve(static_cast<std::size_t>(n) + 2);
  if (is_negative()) out.push_back('-');
  for (int i = n - 1; i >= 0; --i) {
    out.push_back(digits[i]);
    if (i == scale_ && i != 0) out.push_back('.');
  }
  return out;
}

std::optional<decimal> decimal::add(const decimal& o) const {
  const int scale = std::max(scale_, o.scale_);
  wide_uint a = scaled(mag_, scale - scale_);
  wide_uint b = scaled(o.mag_, scale - o.scale_);
  // A zero operand joins the same-sign path, where adding its magnitude changes nothing and the
  // other operand gives the sign.
  if (is_negative() == o.is_negative() || is_zero() || o.is_zero()) {
    const bool negative = is_zero() ? o.is_negative() : is_negative();
    a.add(b);
    return reduce(negative, a, scale, false);
  }
  // The smaller magnitude is subtracted from the larger, so the unsigned difference can't go below
  // zero, and the larger one gives the sign.
  if (compare(a, b) >= 0) {
    a.sub(b);
    return reduce(is_negative(), a, scale, false);
  }
  b.sub(a);
  return reduce(o.is_negative(), b, scale, false);
}

std::optional<decimal> decimal::sub(const decimal& o) const { return add(o.negate()); }

std::optional<decimal> decimal::mul(const decimal& o) const {
  // The scales can add up to 56, in which case reduce() cuts at least 28 digits.
  // 0.0000000000000000000000000003 * 0.5 is 15 at scale 29, an exact half that rounds to 2 at
  // scale 28.
  return reduce(is_negative() != o.is_negative(), detail::mul_wide(mag_, o.mag_), scale_ + o.scale_,
                false);
}

std::optional<decimal> decimal::div(const decimal& o) const {
  if (o.mag_ == 0) return std::nullopt;
  const bool negative = is_negative() != o.is_negative();
  const int preferred = std::max(scale_ - o.scale_, 0);
  // q * 10^preferred = A * 10^lead / B.
  const int lead = preferred - scale_ + o.scale_;
  const u128 divisor = o.mag_;
  u128 q = mag_ / divisor;
  u128 r = mag_ % divisor;
  for (int i = 0; i < lead; ++i) {
    // Long division by one digit. r is below the divisor and so below 2^96, which keeps r * 10
    // within 128 bits.
    q = q * 10 + (r * 10) / divisor;
    r = (r * 10) % divisor;
    if (q >= kMagnitudeLimit) return std::nullopt;  // the integer part does not fit
  }
  // Extend digit by digit until exact, out of room, or one digit past the last scale.
  for (int scale = preferred;; ++scale) {
    // Tested before r == 0 because from_parts would refuse a q this wide or a scale of 29 even
    // when the quotient is exact. For 2 / 3, q holds 29 sixes at scale 29 with a remainder, and
    // cutting one digit rounds up to a final 7.
    if (scale == kMaxScale + 1 || q >= kMagnitudeLimit) {
      return reduce(negative, wide_uint::from(q), scale, r != 0);
    }
    if (r == 0) return from_parts(negative, q, scale);
    q = q * 10 + (r * 10) / divisor;
    r = (r * 10) % divisor;
  }
}

decimal decimal::negate() const {
  decimal d = *this;
  d.neg_ = !neg_ && mag_ != 0;
  return d;
}

decimal decimal::abs() const {
  decimal d = *this;
  d.neg_ = false;
  return d;
}

std::optional<decimal> decimal::round_to(int scale) const {
  if (scale < 0 || scale > kMaxScale) return std::nullopt;
  if (scale >= scale_) {
    const wide_uint w = scaled(mag_, scale - scale_);
    if (!w.fits96()) return std::nullopt;
    return from_parts(neg_, w.low128(), scale);
  }
  // At least one digit is cut here, so the quotient fits in 96 bits even after rounding up.
  const wide_uint q = round_div_pow10(wide_uint::from(mag_), scale_ - scale, false);
  return from_parts(neg_, q.low128(), scale);
}

decimal decimal::normalized() const {
  decimal d = *this;
  // Zero loses its whole scale here, while 100 keeps its zeros because its scale is already 0.
  while (d.scale_ > 0 && d.mag_ % 10 == 0) {
    d.mag_ /= 10;
    --d.scale_;
  }
  return d;
}

std::optional<std::int64_t> decimal::to_i64_truncated() const {
  const u128 whole = mag_ / kPow10.v[scale_];
  constexpr u128 kMaxPositive = static_cast<u128>(INT64_MAX);
  if (is_negative()) {
    // The negative side reaches one further, to 2^63. Negating in unsigned arithmetic turns that
    // into INT64_MIN without signed overflow.
    if (whole > kMaxPositive + 1) return std::nullopt;
    return static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(whole));
  }
  if (whole > kMaxPositive) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

std::strong_ordering operator<=>(const decimal& a, const decimal& b) {
  const bool an = a.is_negative(), bn = b.is_negative();
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  // Both magnitudes are brought to the larger scale: -2 and -1.99 become 200 and 199, and the
  // result is then flipped because both are negative. 1.0 and 1 compare equal, so code that cares
  // about the scale needs identical().
  const int scale = std::max(a.scale_, b.scale_);
  const int c = compare(scaled(a.mag_, scale - a.scale_), scaled(b.mag_, scale - b.scale_));
  const int signed_c = an ? -c : c;
  if (signed_c < 0) return std::strong_ordering::less;
  if (signed_c > 0) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

std::optional<decimal> read_decimal(const json_value& value) {
  std::string_view text;
  if (value.is_number()) {
    // Works on the number's own text, so no digit is lost to floating point.
    text = value.number_text();
  } else if (const auto s = value.if_string()) {
    text = *s;
  } else {
    return std::nullopt;
  }
  auto d = decimal::parse_scientific(text);
  if (!d) return std::nullopt;
  // Bound 10^18: the integer part may be 10^18 only with no fraction left over.
  constexpr u128 kBound = pow10_u128(18);
  const u128 unit = kPow10.v[d->scale()];
  const u128 whole = d->magnitude() / unit;
  // Works on the magnitude, so the bound is the same for both signs. 1000000000000000000.000
  // passes, while 1000000000000000000.1 has the same integer part and fails on its remainder.
  if (whole > kBound || (whole == kBound && d->magnitude() % unit != 0)) return std::nullopt;
  return d;
}

}  // namespace varnoke
