/*
 * Holds is_compact_json to its definition: it must accept a text exactly when reading and
 * rewriting it gives the same bytes. A slow reference answers that question with the real reader
 * and writer. A table compares both with a verdict set by hand, and a random test compares them on
 * written values and on damaged copies of these.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/json_value.h"

namespace varnoke {
namespace {

// What the check must answer: whether the compact writer gives back exactly
// the text of what the ordinary reader reads from it.
bool writes_back_unchanged(std::string_view text) {
  // A text the reader refuses counts as not compact, and the result must be tested before it is
  // dereferenced.
  auto read = parse_json(text);
  return read && to_compact_json(*read) == text;
}

// The innermost pair is an empty array but still counts as a level, so 127 is the deepest accepted
// and 128 fails.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(CompactJson, AcceptsExactlyTheWritersOwnForm) {
  struct c {
    std::string text;
    bool compact;
  };
  // Raw literals pass their backslashes on as JSON escapes; ordinary ones put the bytes themselves
  // into the text. Names compare decoded: the backslash (0x5C) sorts below 'a' (0x61), so
  // {"a":1,"\\":2} is out of order.
  const c cases[] = {
      // The writer's form: scalars, numbers as read, escapes, raw UTF-8, key order.
      {"null", true},
      {"false", true},
      {"-0", true},
      {"1.50", true},
      {"1E+5", true},
      {"-1e-7", true},
      {R"("")", true},
      {"[]", true},
      {"{}", true},
      {R"({"a":1,"ab":[true,null,{}],"b":"x"})", true},
      {R"("\"\\\b\f\n\r\t\u0000\u001f")", true},
      {"\"\x7f/\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\"", true},
      {"{\"z\":1,\"\xc3\xa9\":2}", true},
      // Escaped names are ordered as read: \u0001 < \n < '"' < '\\' < 'a'.
      {R"({"\u0001":1,"\n":2,"\"":3,"\\":4,"a":5})", true},
      {R"({"a\"":1,"a\\":2})", true},
      {nested(127), true},
      // Everything else is read and written again.
      {nested(128), false},
      {" null", false},
      {"null ", false},
      {R"({"a": 1})", false},
      {"[1, 2]", false},
      {"[1]\n", false},
      {R"({"a":1,"a":2})", false},
      {R"({"b":1,"a":2})", false},
      {R"({"ab":1,"a":2})", false},
      {R"({"a":1,"\\":2})", false},
      {R"({"\n":1,"\u0001":2})", false},
      {R"({"a":{"y":1,"x":2}})", false},
      {R"("\u0041")", false},
      {R"("\/")", false},
      {R"("\u001F")", false},
      {R"("\u0008")", false},
      {R"("\u0009")", false},
      {R"("\u000c")", false},
      {R"("\u000d")", false},
      {R"("\u0020")", false},
      {R"("\u007f")", false},
      {R"("\ud83d\ude00")", false},
      {"\"\x01\"", false},
      {"\"\xff\"", false},
      {"\"\xc0\x80\"", false},
      {"\"\xed\xa0\x80\"", false},
      {"\"\xf4\x90\x80\x80\"", false},
      {"\"\xe6\x97\"", false},
      {"", false},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"+1", false},
      {"1e", false},
      {"-", false},
      {"tru", false},
      {"nul", false},
      {"[1,]", false},
      {R"({"a":1,})", false},
      {"[", false},
      {R"({"a"})", false},
      {R"({"a":})", false},
      {R"("unterminated)", false},
      {"[1]x", false},
  };
  for (const auto& x : cases) {
    SCOPED_TRACE(x.text);
    EXPECT_EQ(is_compact_json(x.text), x.compact);
    // The reference is held to the same verdict, so a wrong row in the table shows up too.
    EXPECT_EQ(writes_back_unchanged(x.text), x.compact);
  }
}

// Values of every kind, with names and texts that need escapes, are accepted
// once written; and single-byte changes of their texts are judged exactly.
class random_value {
 public:
  explicit random_value(unsigned seed) : rng_(seed) {}

  json_value make(int depth) {
    // Below depth 4 all six kinds can come up; from there on only the four scalars, which ends the
    // recursion and keeps nesting far under the limit.
    switch (pick(depth > 3 ? 4 : 6)) {
      case 0: return json_value();
      case 1: return json_value(pick(2) == 0);
      case 2: return json_value::number_from_text(kNumbers[pick(std::size(kNumbers))]);
      case 3: return json_value(text());
      case 4: {
        json_value a = json_value::array();
        // pick runs once, at the loop's start, giving zero to three elements; zero covers "[]".
        for (int n = pick(4); n > 0; --n) a.push_back(make(depth + 1));
        return a;
      }
      default: {
        json_value o = json_value::object();
        // Both arguments draw from the same generator and C++ leaves their order open, so one seed
        // may build different objects under different compilers. A name can also repeat.
        for (int n = pick(4); n > 0; --n) o.set(text(), make(depth + 1));
        return o;
      }
    }
  }

  std::string text() {
    // The pieces mix characters the writer escapes with ones it leaves raw. The NUL needs its
    // length given, or the view would be empty.
    static constexpr std::string_view kPieces[] = {"a",    "b",    "ab",       "\"",           "\\",
                                                   "/",    "\n",   "\b",       "\x01",         "\x1f",
                                                   " ",    "\x7f", "\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x98\x80",
                                                   std::string_view("\0", 1)};
    std::string s;
    for (int n = pick(4); n > 0; --n) s += kPieces[pick(std::size(kPieces))];
    return s;
  }

  // Gives 0 to n - 1; n must not be 0, because of the remainder.
  int pick(std::size_t n) { return static_cast<int>(rng_() % n); }

 private:
  // These spellings must survive as read, since 1.50 rewritten as 1.5 would not match. The last is
  // 2^64, one past the unsigned 64-bit range.
  static constexpr const char* kNumbers[] = {"0", "-0", "7", "-12", "1.50", "2e10", "3E-2", "18446744073709551616"};
  std::mt19937 rng_;
};

TEST(CompactJson, WrittenValuesAreAcceptedAndTheirChangesJudgedExactly) {
  random_value gen(20261217);
  const char kBytes[] = {' ', '"', '\\', ',', ':', '[', ']', '{', '}', '0', 'a', 'u', '\x80'};
  for (int i = 0; i < 20000; ++i) {
    const std::string text = to_compact_json(gen.make(0));
    ASSERT_TRUE(is_compact_json(text)) << text;
    std::string changed = text;
    // The position may equal the size, so an insertion can also append. Erase and swap therefore
    // check their range and may leave the text as it was.
    const std::size_t at = static_cast<std::size_t>(gen.pick(text.size() + 1));
    switch (gen.pick(3)) {
      case 0: changed.insert(at, 1, kBytes[gen.pick(std::size(kBytes))]); break;
      case 1: if (at < changed.size()) changed.erase(at, 1); break;
      default: if (at + 1 < changed.size()) std::swap(changed[at], changed[at + 1]); break;
    }
    // A change does not always spoil the text: swapping the digits of 12 gives 21, still compact.
    // So the expected answer is computed, not assumed false.
    ASSERT_EQ(is_compact_json(changed), writes_back_unchanged(changed)) << changed;
  }
}

}  // namespace
}  // namespace varnoke
