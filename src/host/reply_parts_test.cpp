#include "host/reply_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnoke {
namespace {

constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kPartBytes = 512 << 10;
constexpr std::string_view kRefused = R"({"error":"invalid_command_message","ok":false})";

bool starts_sequence(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

// Every reply the page gets for `text`, asking for each part it is told of.
std::vector<reply_parts::part> collect(reply_parts& parts, const std::string& text, std::uint64_t load) {
  std::vector<reply_parts::part> replies{parts.first(reply_text(text), load)};
  const std::uint64_t first = replies.front().first, count = replies.front().count;
  for (std::uint64_t number = first; number < first + count; ++number) replies.push_back(parts.next(number));
  return replies;
}

std::string joined(const std::vector<reply_parts::part>& replies) {
  std::string out;
  for (const auto& r : replies) out += r.text();
  return out;
}

// The four-MiB answer of multi-byte characters crosses in at least eight
// parts of at most 512 KiB, none empty, each beginning a character, and
// nothing stays kept once the last is handed out.
TEST(ReplyParts, ALongEnvelopeCrossesInPartsOfAtMost512KiB) {
  std::string text = "x";
  while (text.size() < 2 * kMiB) text += "\xe6\x97\xa5";
  while (text.size() < 4 * kMiB) text += "\xf0\x9f\x98\x80\"";
  reply_parts parts;
  const auto replies = collect(parts, text, parts.load());
  ASSERT_GE(replies.size(), 8u);
  for (const auto& r : replies) {
    ASSERT_FALSE(r.whole);
    EXPECT_GT(r.text().size(), 0u);
    EXPECT_LE(r.text().size(), kPartBytes);
    EXPECT_TRUE(starts_sequence(r.text().front()));
  }
  EXPECT_TRUE(joined(replies) == text);
  EXPECT_EQ(parts.kept(), 0u);
}

// Small parts over every position of one-, two-, three- and four-byte
// characters: a cut never splits one, and a text up to the part size goes whole.
TEST(ReplyParts, CutsOnlyBetweenCharacters) {
  const std::string characters = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // a é € 😀
  for (std::size_t part_bytes = 4; part_bytes <= 7; ++part_bytes) {
    for (std::size_t lead = 0; lead < 4; ++lead) {
      const std::string text = std::string(lead, 'b') + characters + characters + "z";
      reply_parts parts(part_bytes);
      const auto replies = collect(parts, text, parts.load());
      for (const auto& r : replies) {
        ASSERT_FALSE(r.text().empty()) << part_bytes << " " << lead;
        EXPECT_LE(r.text().size(), part_bytes);
        EXPECT_TRUE(starts_sequence(r.text().front()));
        if (r.end < text.size()) {
          EXPECT_TRUE(starts_sequence(text[r.end])) << part_bytes << " " << lead;
        }
      }
      EXPECT_EQ(joined(replies), text);
      EXPECT_EQ(parts.kept(), 0u);
    }
  }
  reply_parts parts(8);
  const auto whole = parts.first(reply_text("12345678"), parts.load());
  EXPECT_TRUE(whole.whole);
  EXPECT_EQ(whole.text(), "12345678");
  EXPECT_EQ(parts.kept(), 0u);
  EXPECT_FALSE(parts.first(reply_text("123456789"), parts.load()).whole);
}

// A part in which no character starts (a tampered text, never UTF-8) refuses
// the envelope, at its first part or at a later one, and keeps nothing.
TEST(ReplyParts, APartWithNoCharacterStartRefusesTheEnvelope) {
  struct refusal {
    std::string text;
    std::size_t refused_at;  // index of the reply that refuses
  };
  const std::string continuations(10, '\x80');
  const std::vector<refusal> cases{
      {continuations, 0},
      {"abcd" + continuations, 1},
      {"abcdefgh" + continuations + "ij", 2},
  };
  for (const auto& c : cases) {
    reply_parts parts(4);
    const auto replies = collect(parts, c.text, parts.load());
    ASSERT_EQ(replies.size(), c.refused_at + 1) << c.refused_at;
    EXPECT_TRUE(replies.back().whole);
    EXPECT_EQ(replies.back().text(), kRefused);
    EXPECT_EQ(parts.kept(), 0u);
  }
}

// A page loaded anew: what the load before left is refused, and an answer
// to a call of the load before, arriving now, keeps nothing.
TEST(ReplyParts, NothingIsKeptForALoadThatHasGone) {
  const std::string text(10, 'a');
  reply_parts parts(4);
  const std::uint64_t before = parts.load();
  const auto started = parts.first(reply_text(text), before);
  ASSERT_EQ(started.count, 2u);
  parts.new_load();
  EXPECT_NE(parts.load(), before);
  EXPECT_EQ(parts.kept(), 0u);
  EXPECT_EQ(parts.next(started.first).text(), kRefused);

  const auto late = parts.first(reply_text(text), before);
  EXPECT_TRUE(late.whole);
  EXPECT_EQ(late.text(), kRefused);
  EXPECT_EQ(parts.kept(), 0u);

  const auto replies = collect(parts, text, parts.load());
  EXPECT_EQ(joined(replies), text);
}

// Each part is handed out once; a number naming none is refused.
TEST(ReplyParts, APartIsHandedOutOnce) {
  reply_parts parts(4);
  const auto first = parts.first(reply_text("abcdefghij"), parts.load());
  EXPECT_EQ(first.text(), "abcd");
  ASSERT_EQ(first.count, 2u);
  EXPECT_EQ(parts.next(first.first).text(), "efgh");
  EXPECT_EQ(parts.next(first.first).text(), kRefused);
  for (std::uint64_t unknown : {std::uint64_t{0}, first.first + 2}) EXPECT_EQ(parts.next(unknown).text(), kRefused);
  EXPECT_EQ(parts.next(first.first + 1).text(), "ij");
  EXPECT_EQ(parts.kept(), 0u);
}

}  // namespace
}  // namespace varnoke
