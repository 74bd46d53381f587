/*
 * Checks the hashing, escaping, UUID, UTF-8, key-casing and time helpers against fixed answers.
 * Several tests are tables whose rows pair an input with the result expected, walked by a single
 * loop. Two local functions support them: one judges the form of a UUID, the other runs the
 * single-character decoder over a whole text. The only state that outlives a statement in the code
 * under test is the replaced clock, which the fixture puts back after each of its tests.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/sha256.h"
#include "common/text_util.h"
#include "common/time_text.h"

namespace varnoke {
namespace {

TEST(Sha256, KnownDigestsOneShotAndStreamed) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The explicit length keeps the NUL and the 'b'. Built from the literal alone, the string would
  // end at the NUL and equal "a", which the next line needs it not to.
  EXPECT_EQ(sha256_hex(std::string("a\0b", 3)), sha256_hex(std::string("a\0b", 3)));
  EXPECT_NE(sha256_hex(std::string("a\0b", 3)), sha256_hex("a"));
  // 1,000,003 is three more than a multiple of 64, SHA-256's block size, so the digest must pad a
  // partly filled block.
  const std::string big(1'000'003, 'x');
  sha256_stream s;
  // substr clamps its count at the end: 244 pieces of 4096 bytes, then one of 579.
  for (std::size_t i = 0; i < big.size(); i += 4096) s.update(std::string_view(big).substr(i, 4096));
  EXPECT_EQ(s.finish_hex(), sha256_hex(big));
  sha256_stream empty;
  EXPECT_EQ(empty.finish_hex(), sha256_hex(""));
}

TEST(EscapeHtml, ReplacesTheFiveCharacters) {
  EXPECT_EQ(escape_html("<a href=\"x\">Tom & 'Jerry'</a>"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;");
  // An ampersand is escaped even where it already starts an entity, so escaping a text twice
  // changes it twice.
  EXPECT_EQ(escape_html("&lt;"), "&amp;lt;");
  EXPECT_EQ(escape_html("plain \xE4\xB8\xAD text"), "plain \xE4\xB8\xAD text");
  EXPECT_EQ(escape_html(""), "");
}

// 8-4-4-4-12 lowercase hexadecimal digits, version 4, RFC 4122 variant.
bool is_uuid_v4_text(const std::string& u) {
  // The length is settled first, which keeps the fixed indices 14 and 19 below in range.
  if (u.size() != 36) return false;
  for (std::size_t i = 0; i < u.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = u[i];
    // One comparison refuses both a missing dash and a dash in the wrong place.
    if (dash != (c == '-')) return false;
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  // Index 14 opens the third group and holds the version. Index 19 opens the fourth, where the
  // variant fixes the top two bits as 10, leaving 8, 9, a or b.
  return u[14] == '4' && std::string_view("89ab").find(u[19]) != std::string_view::npos;
}

TEST(Uuid, VersionFourFormAndUniqueness) {
  // The right shape with version digit 0 must fail, which shows that the checker can say no.
  EXPECT_FALSE(is_uuid_v4_text("00000000-0000-0000-0000-000000000000"));
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string u = uuid_v4();
    EXPECT_TRUE(is_uuid_v4_text(u)) << u;
    seen.insert(u);
  }
  // The set drops repeats, so 200 entries means that no two calls agreed.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Utf8, Validation) {
  // F4 8F BF BF is U+10FFFF, the last code point. Among the refused rows, C0 AF and E0 80 AF are
  // overlong forms of '/', ED A0 80 is the surrogate D800, and F4 90 80 80 would be 0x110000.
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"ascii", true},
      {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},
      {std::string("\0", 1), true},
      {"\xFF", false},
      {"\x80", false},
      {"\xC3", false},
      {"\xC0\xAF", false},
      {"\xE0\x80\xAF", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
      {"\xF0\x9F\x98", false},
  };
  for (const auto& [bytes, ok] : cases) EXPECT_EQ(is_valid_utf8(bytes), ok);
}

// Every character of the text as the decoder reads it: code point and length.
std::vector<std::pair<char32_t, std::size_t>> decoded(std::string_view text) {
  std::vector<std::pair<char32_t, std::size_t>> out;
  // The step is the length just decoded, so a decoder that returned 0 would loop forever. The step
  // runs after push_back, so back() has an element.
  for (std::size_t at = 0; at < text.size(); at += out.back().second) out.push_back(utf8_code_point_at(text, at));
  return out;
}

TEST(Utf8, DecodingReadsEachMaximalSubpartOfBytesThatAreNotUtf8AsOneReplacementCharacter) {
  constexpr char32_t R = kReplacementCharacter;
  // E4 B8 is a valid beginning and gives one replacement of length 2, while in E0 9F BF the second
  // byte cannot follow E0, so each byte stands alone. Literals are split before a letter that is a
  // hex digit, since "\xC2A" would be read as a single escape.
  const std::pair<std::string, std::vector<std::pair<char32_t, std::size_t>>> cases[] = {
      {std::string("\0A", 2), {{0, 1}, {'A', 1}}},
      {"\x7F\xC2\x80\xDF\xBF", {{0x7F, 1}, {0x80, 2}, {0x7FF, 2}}},
      {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80", {{0x800, 3}, {0xD7FF, 3}, {0xE000, 3}}},
      {"\xEF\xBF\xBD\xEF\xBF\xBF", {{0xFFFD, 3}, {0xFFFF, 3}}},
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", {{0x10000, 4}, {0x10FFFF, 4}}},
      // A continuation byte that is not there: the next byte is not taken.
      {"\xC2" "A", {{R, 1}, {'A', 1}}},
      {"\xE1\x80" "A", {{R, 2}, {'A', 1}}},
      {"\xF1\x80\x80\xC3\xA9", {{R, 3}, {0xE9, 2}}},
      // Cut short by the text's end.
      {"\xC3", {{R, 1}}},
      {"\xE4\xB8", {{R, 2}}},
      {"\xF0\x9F\x98", {{R, 3}}},
      // Bytes that start nothing, overlong forms, surrogates, values above U+10FFFF.
      {"\x80\xBF\xFF", {{R, 1}, {R, 1}, {R, 1}}},
      {"\xC0\xAF\xC1\xBF", {{R, 1}, {R, 1}, {R, 1}, {R, 1}}},
      {"\xE0\x9F\xBF", {{R, 1}, {R, 1}, {R, 1}}},
      {"\xF0\x8F\xBF\xBF", {{R, 1}, {R, 1}, {R, 1}, {R, 1}}},
      {"\xED\xA0\x80", {{R, 1}, {R, 1}, {R, 1}}},
      {"\xF4\x90\x80\x80", {{R, 1}, {R, 1}, {R, 1}, {R, 1}}},
      {"\xF5\x80", {{R, 1}, {R, 1}}},
      // Unicode's own example of maximal subparts.
      {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d",
       {{'a', 1}, {R, 3}, {R, 2}, {R, 1}, {'b', 1}, {R, 1}, {'c', 1}, {R, 1}, {R, 1}, {'d', 1}}},
  };
  // PrintToString shows the bytes that are not text as escapes in the failure message.
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(decoded(bytes), expected) << testing::PrintToString(bytes);
}

TEST(Utf8, EveryScalarValueReadsBackFromItsEncoding) {
  // An encoder that shares nothing with the decoder under test. U+20AC takes the three-byte
  // branch: E0|2, 80|02, 80|2C gives E2 82 AC.
  const auto encoded = [](char32_t c) {
    std::string out;
    const auto put = [&out](unsigned v) { out.push_back(static_cast<char>(v)); };
    if (c < 0x80) {
      put(c);
    } else if (c < 0x800) {
      put(0xC0 | (c >> 6));
      put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      put(0xE0 | (c >> 12));
      put(0x80 | ((c >> 6) & 0x3F));
      put(0x80 | (c & 0x3F));
    } else {
      put(0xF0 | (c >> 18));
      put(0x80 | ((c >> 12) & 0x3F));
      put(0x80 | ((c >> 6) & 0x3F));
      put(0x80 | (c & 0x3F));
    }
    return out;
  };
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not scalar values; the table above expects their three-byte form to decode as
    // replacements.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string text = encoded(c);
    // ASSERT stops at the first mismatch instead of reporting over a million.
    ASSERT_EQ(utf8_code_point_at(text, 0), std::pair(c, text.size())) << "U+" << std::hex << unsigned(c);
  }
}

TEST(KeyRules, LowerCasing) {
  EXPECT_EQ(lower_for_key_rules("API_Key"), "api_key");
  // E2 84 AA is the Kelvin sign, U+212A, whose lower case is the ASCII 'k'.
  EXPECT_EQ(lower_for_key_rules("\xE2\x84\xAA" "EY"), "key");
  // U+0130 grows into two characters, 'i' and the combining dot U+0307.
  EXPECT_EQ(lower_for_key_rules("\xC4\xB0"), "i\xCC\x87");
  // A capital E with acute keeps its case, so this is not full Unicode lowering.
  EXPECT_EQ(lower_for_key_rules("\xC3\x89t\xC3\xA9"), "\xC3\x89t\xC3\xA9");
}

// TearDown runs even when a test has failed, so a fixed clock cannot leak into later tests.
class FixedClock : public ::testing::Test {
 protected:
  void TearDown() override { set_clock_for_testing(nullptr); }
};

TEST_F(FixedClock, NowFractionDigits) {
  // 2024-03-01T12:00:00Z
  const std::int64_t noon = 1709294400;
  // The fraction has 0, 3, 6 or 9 digits, the fewest that lose nothing: 123,456,000 ns needs six,
  // 123,456,700 needs all nine.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "2024-03-01T12:00:00+00:00"},
      {500'000'000, "2024-03-01T12:00:00.500+00:00"},
      {123'456'700, "2024-03-01T12:00:00.123456700+00:00"},
      {123'456'000, "2024-03-01T12:00:00.123456+00:00"},
      {1, "2024-03-01T12:00:00.000000001+00:00"},
  };
  for (const auto& [nanos, text] : cases) {
    set_clock_for_testing([=] { return unix_time{noon, nanos}; });
    EXPECT_EQ(now_rfc3339(), text);
  }
  set_clock_for_testing([] { return unix_time{noon, 123'456'700}; });
  EXPECT_EQ(now_unix_ms(), noon * 1000 + 123);
  // One second before 1970 must make now_rfc3339 throw, although the parser below accepts such
  // times.
  set_clock_for_testing([] { return unix_time{-1, 0}; });
  EXPECT_THROW(now_rfc3339(), std::runtime_error);
  // Null brings back the real clock, which must then read later than November 2023.
  set_clock_for_testing(nullptr);
  EXPECT_GT(now_unix().seconds, 1700000000);
}

TEST(Time, FormatCalendar) {
  EXPECT_EQ(format_rfc3339({0, 0}), "1970-01-01T00:00:00+00:00");
  // 2000 is a leap year although it is a century, because 400 divides it.
  EXPECT_EQ(format_rfc3339({951782400, 0}), "2000-02-29T00:00:00+00:00");
  EXPECT_EQ(format_rfc3339({253402300799, 999'000'000}), "9999-12-31T23:59:59.999+00:00");
}

TEST(Time, ParseRfc3339ToMillis) {
  // Digits past the millisecond are cut, not rounded: .1239 gives 123. The offset is subtracted,
  // so 14:30+02:30 is 12:00 UTC. Second 60 counts as the start of the next minute, and a time
  // before 1970 is negative: -1000 + 999 = -1.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"2024-03-01T12:00:00Z", 1709294400000},
      {"2024-03-01t12:00:00z", 1709294400000},
      {"2024-03-01 12:00:00+00:00", 1709294400000},
      {"2024-03-01T12:00:00.1239Z", 1709294400123},
      {"2024-03-01T12:00:00.5Z", 1709294400500},
      {"2024-03-01T14:30:00+02:30", 1709294400000},
      {"2024-03-01T09:00:00-03:00", 1709294400000},
      {"1969-12-31T23:59:59.999Z", -1},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"2016-12-31T23:59:60Z", 1483228800000},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-03-01T24:00:00Z", std::nullopt},
      {"2024-03-01T12:00:00", std::nullopt},
      {"2024-03-01T12:00:00.Z", std::nullopt},
      {"2024-03-01T12:00:00+0000", std::nullopt},
      {"2024-03-01T12:00Z", std::nullopt},
      {"2024-03-01_12:00:00Z", std::nullopt},
      {"2024-03-01T12:00:00Z ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, ms] : cases) EXPECT_EQ(parse_rfc3339_ms(text), ms) << text;
  // What now_rfc3339 writes reads back.
  EXPECT_EQ(parse_rfc3339_ms(format_rfc3339({1709294400, 123'456'700})), 1709294400123);
}

}  // namespace
}  // namespace varnoke
