#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/sha256.h"
#include "common/text_util.h"
#include "common/time_text.h"

namespace varnoke {
namespace {

TEST(Sha256, KnownDigestsOneShotAndStreamed) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(std::string("a\0b", 3)), sha256_hex(std::string("a\0b", 3)));
  EXPECT_NE(sha256_hex(std::string("a\0b", 3)), sha256_hex("a"));
  const std::string big(1'000'003, 'x');
  sha256_stream s;
  for (std::size_t i = 0; i < big.size(); i += 4096) s.update(std::string_view(big).substr(i, 4096));
  EXPECT_EQ(s.finish_hex(), sha256_hex(big));
  sha256_stream empty;
  EXPECT_EQ(empty.finish_hex(), sha256_hex(""));
}

TEST(EscapeHtml, ReplacesTheFiveCharacters) {
  EXPECT_EQ(escape_html("<a href=\"x\">Tom & 'Jerry'</a>"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;");
  EXPECT_EQ(escape_html("&lt;"), "&amp;lt;");
  EXPECT_EQ(escape_html("plain \xE4\xB8\xAD text"), "plain \xE4\xB8\xAD text");
  EXPECT_EQ(escape_html(""), "");
}

// 8-4-4-4-12 lowercase hexadecimal digits, version 4, RFC 4122 variant.
bool is_uuid_v4_text(const std::string& u) {
  if (u.size() != 36) return false;
  for (std::size_t i = 0; i < u.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = u[i];
    if (dash != (c == '-')) return false;
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return u[14] == '4' && std::string_view("89ab").find(u[19]) != std::string_view::npos;
}

TEST(Uuid, VersionFourFormAndUniqueness) {
  EXPECT_FALSE(is_uuid_v4_text("00000000-0000-0000-0000-000000000000"));
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string u = uuid_v4();
    EXPECT_TRUE(is_uuid_v4_text(u)) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Utf8, Validation) {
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

TEST(KeyRules, LowerCasing) {
  EXPECT_EQ(lower_for_key_rules("API_Key"), "api_key");
  EXPECT_EQ(lower_for_key_rules("\xE2\x84\xAA" "EY"), "key");
  EXPECT_EQ(lower_for_key_rules("\xC4\xB0"), "i\xCC\x87");
  EXPECT_EQ(lower_for_key_rules("\xC3\x89t\xC3\xA9"), "\xC3\x89t\xC3\xA9");
}

class FixedClock : public ::testing::Test {
 protected:
  void TearDown() override { set_clock_for_testing(nullptr); }
};

TEST_F(FixedClock, NowFractionDigits) {
  // 2024-03-01T12:00:00Z
  const std::int64_t noon = 1709294400;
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
  set_clock_for_testing([] { return unix_time{-1, 0}; });
  EXPECT_THROW(now_rfc3339(), std::runtime_error);
  set_clock_for_testing(nullptr);
  EXPECT_GT(now_unix().seconds, 1700000000);
}

TEST(Time, FormatCalendar) {
  EXPECT_EQ(format_rfc3339({0, 0}), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(format_rfc3339({951782400, 0}), "2000-02-29T00:00:00+00:00");
  EXPECT_EQ(format_rfc3339({253402300799, 999'000'000}), "9999-12-31T23:59:59.999+00:00");
}

TEST(Time, ParseRfc3339ToMillis) {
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
