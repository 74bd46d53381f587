/*
 * Pins the exact text, scale and rounding of decimal and of read_decimal. Most tests run a table
 * of inputs through one operation and compare the result as text by way of text_of(), so a wrong
 * scale fails as surely as a wrong value. The last test does the same with a larger table read
 * from disk. Tests share no state, and their operands are built with decimal::parse, so a parsing
 * fault can show up in the arithmetic tests as well.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <optional>
#include <string>

#include "build_config.h"
#include "common/decimal.h"
#include "common/json_value.h"

namespace varnoke {
namespace {

// Folds the empty result into the word "none", so a table can list failures beside values.
std::string text_of(const std::optional<decimal>& d) { return d ? d->to_string() : "none"; }

// For operands that must parse. A bad one is recorded as a failure and the test goes on with 0; a
// fatal ASSERT can't be used in a function that returns a value.
decimal dec(const char* t) {
  auto d = decimal::parse(t);
  EXPECT_TRUE(d.has_value()) << t;
  return d.value_or(decimal());
}

// The two long integers straddle the limit: 2^96 - 1 parses and 2^96 is none. Scale survives
// parsing, so 007.10 loses its leading zeros but keeps the last one, and -0.00 loses only its
// sign.
TEST(Decimal, ParseAndText) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.50", "1.50"},
      {"-0.005", "-0.005"},
      {".5", "0.5"},
      {"5.", "5"},
      {"-0", "0"},
      {"-0.00", "0.00"},
      {"+7", "7"},
      {"007.10", "7.10"},
      {"0.0000000000000000000000000001", "0.0000000000000000000000000001"},
      {"79228162514264337593543950335", "79228162514264337593543950335"},
      {"7.9228162514264337593543950335", "7.9228162514264337593543950335"},
      {"79228162514264337593543950336", "none"},
      {"0.00000000000000000000000000001", "none"},  // 29 fraction digits
      {"", "none"},
      {".", "none"},
      {"-", "none"},
      {"1.2.3", "none"},
      {" 5", "none"},
      {"5 ", "none"},
      {"1_000", "none"},
      {"1e5", "none"},
      {"abc", "none"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text_of(decimal::parse(in)), out) << in;
  // Checks the stored value as well as the text, since to_string would hide a sign kept on zero.
  EXPECT_EQ(dec("-0.00").is_negative(), false);
  EXPECT_EQ(dec("1.50").scale(), 2);
}

// Values outside the range are none and are never rounded: 1e-29 needs 29 fraction digits and 1e29
// exceeds 96 bits. 0e999999 is accepted since its exponent has six digits and the mantissa is
// zero, while 1e9999999 stops at the seventh exponent digit.
TEST(Decimal, ParseScientific) {
  const std::pair<const char*, const char*> cases[] = {
      {"2.5E-3", "0.0025"},
      {"1e3", "1000"},
      {"1.5E2", "150"},
      {"1E+5", "100000"},
      {"-1.25e1", "-12.5"},
      {"1.50", "1.50"},
      {"1e-28", "0.0000000000000000000000000001"},
      {"1e-29", "none"},
      {"1e28", "10000000000000000000000000000"},
      {"1e29", "none"},
      {"0e999999", "0"},
      {"1e9999999", "none"},
      {"1e", "none"},
      {"e5", "none"},
      {"1e5.0", "none"},
      {"1e+-5", "none"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text_of(decimal::parse_scientific(in)), out) << in;
}

// json_value("...") makes a JSON string and number_from_text a JSON number; both must read alike.
// The cases crowd around 10^18: 1.0000000000000000001E18 is 10^18 plus 0.1 and so none, while 1e19
// parses as a decimal but is over the bound. Spaces aren't trimmed, and booleans, null, arrays and
// objects give none.
TEST(Decimal, ReadDecimalFromJson) {
  const std::pair<json_value, const char*> cases[] = {
      {json_value("0.40"), "0.40"},
      {json_value(12), "12"},
      {json_value("1e3"), "1000"},
      {json_value::number_from_text("1.5E2"), "150"},
      {json_value("1000000000000000000"), "1000000000000000000"},
      {json_value("-1000000000000000000"), "-1000000000000000000"},
      {json_value("1000000000000000000.000"), "1000000000000000000.000"},
      {json_value("1000000000000000000.1"), "none"},
      {json_value("-1000000000000000001"), "none"},
      {json_value("1000000000000000001"), "none"},
      {json_value::number_from_text("-1000000000000000000"), "-1000000000000000000"},
      {json_value::number_from_text("1.000000000000000000E18"), "1000000000000000000"},
      {json_value::number_from_text("1.0000000000000000001E18"), "none"},
      {json_value("2.5E-3"), "0.0025"},
      {json_value::number_from_text("1e19"), "none"},
      {json_value::number_from_text("1e18"), "1000000000000000000"},
      {json_value(true), "none"},
      {json_value(), "none"},
      {json_value::array(), "none"},
      {json_value::object(), "none"},
      {json_value(""), "none"},
      {json_value(" 5"), "none"},
      {json_value("abc"), "none"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text_of(read_decimal(in)), out) << to_compact_json(in);
}

TEST(Decimal, NumericOrder) {
  EXPECT_EQ(dec("1.0"), dec("1"));
  // Equality ignores the scale, identical() doesn't. Minus zero has neither sign nor scale left,
  // so it is identical to 0.
  EXPECT_FALSE(dec("1.0").identical(dec("1")));
  EXPECT_TRUE(dec("-0").identical(dec("0")));
  EXPECT_LT(dec("-1"), dec("0.5"));
  EXPECT_LT(dec("-2"), dec("-1.99"));
  EXPECT_LT(dec("0.001"), dec("0.01"));
  // Both sides have the same magnitude and differ only in scale, 0 against 28, so a comparison
  // that skipped the scaling would call them equal.
  EXPECT_GT(dec("79228162514264337593543950335"), dec("7.9228162514264337593543950335"));
  std::map<decimal, int> m;
  m[dec("1.0")] = 1;
  m[dec("1.00")] = 2;
  m[dec("-0.5")] = 3;
  // 1.0 and 1.00 are one key, so the second assignment overwrites the first. With -0.5 that makes
  // two entries, and the negative one sorts first.
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.begin()->second, 3);
}

// Sums over the limit are none only when no fraction digit can be given up: 2^96 - 1 plus 1 fails,
// whereas 7922816251426433759354395033.5 + 0.5 drops its one fraction digit and fits. The two
// products with 0.5 near scale 28 are exact halves, one going down to 0 and the other up to 2, the
// even neighbours. In the division cases, 1.000 / 1.0 keeps scale 3 - 1 = 2, and 10 / (2^96 - 1)
// is about 1.26 * 10^-28, which leaves a single 1 in the last place.
TEST(Decimal, ArithmeticEdges) {
  struct c {
    const char* a;
    char op;
    const char* b;
    const char* result;
  };
  const c cases[] = {
      {"0.1", '+', "0.2", "0.3"},
      {"1.5", '+', "-1.5", "0.0"},
      {"1", '-', "0.001", "0.999"},
      {"79228162514264337593543950335", '+', "1", "none"},
      {"79228162514264337593543950335", '-', "-1", "none"},
      {"-79228162514264337593543950335", '-', "1", "none"},
      {"7922816251426433759354395033.5", '+', "0.5", "7922816251426433759354395034"},
      {"1.5", '*', "2", "3.0"},
      {"-1.5", '*', "0", "0.0"},
      {"0.0000000000000000000000000001", '*', "0.5", "0.0000000000000000000000000000"},
      {"0.0000000000000000000000000003", '*', "0.5", "0.0000000000000000000000000002"},
      {"79228162514264337593543950335", '*', "2", "none"},
      {"1", '/', "3", "0.3333333333333333333333333333"},
      {"2", '/', "3", "0.6666666666666666666666666667"},
      {"-2", '/', "3", "-0.6666666666666666666666666667"},
      {"1", '/', "4", "0.25"},
      {"1.00", '/', "2", "0.50"},
      {"1.000", '/', "1.0", "1.00"},
      {"100", '/', "0.01", "10000"},
      {"1", '/', "0", "none"},
      {"0", '/', "0", "none"},
      {"0.00", '/', "5", "0.00"},
      {"79228162514264337593543950335", '/', "0.1", "none"},
      {"79228162514264337593543950335", '/', "3", "26409387504754779197847983445"},
      {"1", '/', "79228162514264337593543950335", "0.0000000000000000000000000000"},
      {"10", '/', "79228162514264337593543950335", "0.0000000000000000000000000001"},
  };
  for (const auto& x : cases) {
    const decimal a = dec(x.a), b = dec(x.b);
    // Stays empty until the operation assigns it, and an empty result prints as "none".
    std::optional<decimal> r;
    switch (x.op) {
      case '+': r = a.add(b); break;
      case '-': r = a.sub(b); break;
      case '*': r = a.mul(b); break;
      case '/': r = a.div(b); break;
    }
    EXPECT_EQ(text_of(r), x.result) << x.a << ' ' << x.op << ' ' << x.b;
  }
}

TEST(Decimal, RoundingAndConversions) {
  // Exact halves go to the even digit, for negative values too: 2.345 gives 2.34, 2.355 gives 2.36
  // and -2.5 gives -2.
  EXPECT_EQ(text_of(dec("2.345").round_to(2)), "2.34");
  EXPECT_EQ(text_of(dec("2.355").round_to(2)), "2.36");
  EXPECT_EQ(text_of(dec("-2.5").round_to(0)), "-2");
  EXPECT_EQ(text_of(dec("0.5").round_to(0)), "0");
  EXPECT_EQ(text_of(dec("1.5").round_to(3)), "1.500");
  // Widening pads with zeros, and ten times the largest magnitude no longer fits.
  EXPECT_EQ(text_of(dec("79228162514264337593543950335").round_to(1)), "none");
  EXPECT_EQ(text_of(dec("1").round_to(29)), "none");
  EXPECT_EQ(dec("1.500").normalized().to_string(), "1.5");
  EXPECT_EQ(dec("100").normalized().to_string(), "100");
  EXPECT_EQ(dec("-0.000").normalized().to_string(), "0");
  // Truncation drops the fraction toward zero, so -12.9 becomes -12 and not -13. This also lets a
  // value slightly above INT64_MAX, such as 9223372036854775807.9, still convert.
  EXPECT_EQ(dec("-12.9").to_i64_truncated(), -12);
  EXPECT_EQ(dec("9223372036854775807.9").to_i64_truncated(), INT64_MAX);
  EXPECT_EQ(dec("9223372036854775808").to_i64_truncated(), std::nullopt);
  // 2^63 fits only with a minus sign, as the line above shows for the positive side.
  EXPECT_EQ(dec("-9223372036854775808").to_i64_truncated(), INT64_MIN);
  EXPECT_EQ(decimal::from_int(INT64_MIN).to_string(), "-9223372036854775808");
  EXPECT_EQ(decimal::from_int(-5).negate().to_string(), "5");
  // Negating zero must not leave a sign behind.
  EXPECT_EQ(decimal::from_int(0).negate().is_negative(), false);
  EXPECT_EQ(dec("-3.2").abs().to_string(), "3.2");
  EXPECT_EQ(text_of(decimal::from_parts(true, 5, 1)), "-0.5");
  EXPECT_EQ(text_of(decimal::from_parts(false, static_cast<unsigned __int128>(1) << 96, 0)), "none");
  EXPECT_EQ(text_of(decimal::from_parts(false, 1, 29)), "none");
}

}  // namespace
}  // namespace varnoke

namespace varnoke {
namespace {

// The committed oracle table: results from Python's decimal module under the same rules.
TEST(Decimal, MatchesPythonOracleTable) {
  // Each line holds five fields separated by spaces: left operand, operator, right operand, a
  // separator that is read but not compared, and the expected text. Empty lines and lines starting
  // with # are skipped.
  std::ifstream in(std::string(VARNOKE_SOURCE_DIR) + "/src/common/testdata/decimal_cases.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string a, op, b, eq, expected;
    fields >> a >> op >> b >> eq >> expected;
    const auto x = decimal::parse(a), y = decimal::parse(b);
    ASSERT_TRUE(x && y) << line;
    // Operands must be written just as to_string prints them, so forms such as ".5" or "+7" can't
    // be used in the table. A mismatch ends the test at once, since the result would say little
    // after that.
    ASSERT_EQ(x->to_string(), a) << line;
    if (op == "<=>") {
      const auto c = *x <=> *y;
      // The table writes an ordering as -1, 0 or 1, and these lines count toward the total as
      // well.
      EXPECT_EQ(c < 0 ? "-1" : c > 0 ? "1" : "0", expected) << line;
      ++checked;
      continue;
    }
    std::optional<decimal> r;
    if (op == "+") r = x->add(*y);
    if (op == "-") r = x->sub(*y);
    if (op == "*") r = x->mul(*y);
    if (op == "/") r = x->div(*y);
    // Compares text, so the table fixes the scale of each result and uses "none" where the
    // operation has no answer.
    EXPECT_EQ(text_of(r), expected) << line;
    ++checked;
  }
  // Keeps a table that was cut short from passing with only a few lines checked.
  EXPECT_GT(checked, 6000);
}

}  // namespace
}  // namespace varnoke
