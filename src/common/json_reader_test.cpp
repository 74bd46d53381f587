#include <gtest/gtest.h>

#include <string>

#include "common/json_value.h"

namespace varnoke {
namespace {

struct failure_case {
  std::string text;
  std::string error;
};

// Every refusal with its message and position; positions count bytes.
const failure_case kFailures[] = {
    {R"({"a":1,"a":2})", "duplicate_json_key at line 1 column 10"},
    {R"({"a":1,"\u0061":2})", "duplicate_json_key at line 1 column 15"},
    {R"({"a":1,"a"  :2})", "duplicate_json_key at line 1 column 12"},
    {"{\"a\":1,\"a\"\n:2}", "duplicate_json_key at line 2 column 0"},
    {"{\r\n\"a\":1,\r\n\"a\":2}", "duplicate_json_key at line 3 column 3"},
    {"{\"\xC3\xA9\":1,\"\xC3\xA9\":2}", "duplicate_json_key at line 1 column 12"},
    {R"({"x":{"a":1,"a":2}})", "duplicate_json_key at line 1 column 15"},
    {R"({"a":1,"a")", "duplicate_json_key at line 1 column 10"},
    // Keys out of order are checked when their object ends; a repeat among
    // them is still the first failure in reading order.
    {R"({"b":1,"a":2,"b":3})", "duplicate_json_key at line 1 column 16"},
    {R"({"b":1,"a":2,"b":3 x})", "duplicate_json_key at line 1 column 16"},
    {R"({"b":1,"a":2,"b")", "duplicate_json_key at line 1 column 16"},
    {R"({"b":1,"a":2,"b":{"x":1,"x":2}})", "duplicate_json_key at line 1 column 16"},
    {R"({"b":{"y":1,"x":2,"y":3},"a":1,"b":2})", "duplicate_json_key at line 1 column 21"},
    {R"({"b":1,"a":2,"b":3,"c":[1,2})", "duplicate_json_key at line 1 column 16"},
    {R"({"a":1,"c":2,"b":3,"c":4,"d":)", "duplicate_json_key at line 1 column 22"},
    {R"({"b":1,"a":{"c":1,"b":2},"b":[1})", "duplicate_json_key at line 1 column 28"},
    {"{} {}", "trailing characters at line 1 column 4"},
    {"1,", "trailing characters at line 1 column 2"},
    {"[1]\n x", "trailing characters at line 2 column 2"},
    {"", "EOF while parsing a value at line 1 column 0"},
    {"  ", "EOF while parsing a value at line 1 column 2"},
    {"\n", "EOF while parsing a value at line 2 column 0"},
    {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
    {"[", "EOF while parsing a list at line 1 column 1"},
    {"[1", "EOF while parsing a list at line 1 column 2"},
    {"[1,", "EOF while parsing a value at line 1 column 3"},
    {"{", "EOF while parsing an object at line 1 column 1"},
    {R"({"a")", "EOF while parsing an object at line 1 column 4"},
    {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
    {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
    {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
    {R"("abc)", "EOF while parsing a string at line 1 column 4"},
    {R"("\)", "EOF while parsing a string at line 1 column 2"},
    {"x", "expected value at line 1 column 1"},
    {"NaN", "expected value at line 1 column 1"},
    {"Infinity", "expected value at line 1 column 1"},
    {"+1", "expected value at line 1 column 1"},
    {".5", "expected value at line 1 column 1"},
    {"'a'", "expected value at line 1 column 1"},
    {"[,1]", "expected value at line 1 column 2"},
    {"tru", "EOF while parsing a value at line 1 column 3"},
    {"trux", "expected ident at line 1 column 4"},
    {"nul1", "expected ident at line 1 column 4"},
    {"[fals]", "expected ident at line 1 column 6"},
    {R"({"a" 1})", "expected `:` at line 1 column 6"},
    {"[1 2]", "expected `,` or `]` at line 1 column 4"},
    {"[\n1,\n2 3]", "expected `,` or `]` at line 3 column 3"},
    {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
    {"{1:2}", "key must be a string at line 1 column 2"},
    {"{,}", "key must be a string at line 1 column 2"},
    {R"({"a":1,2:3})", "key must be a string at line 1 column 8"},
    {"[1,]", "trailing comma at line 1 column 4"},
    {R"({"a":1, })", "trailing comma at line 1 column 9"},
    {R"("\x")", "invalid escape at line 1 column 3"},
    {R"("\u12G4")", "invalid escape at line 1 column 6"},
    {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
    {"01", "invalid number at line 1 column 2"},
    {"-", "invalid number at line 1 column 1"},
    {"-a", "invalid number at line 1 column 2"},
    {"1.", "EOF while parsing a value at line 1 column 2"},
    {"1.a", "invalid number at line 1 column 3"},
    {"[1.]", "invalid number at line 1 column 4"},
    {"1e", "invalid number at line 1 column 2"},
    {"1e+", "invalid number at line 1 column 3"},
    {"1ex", "invalid number at line 1 column 3"},
    {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    {std::string("\"a\0b\"", 5), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
    {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
    {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
    {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
    {R"("\ud800)", "EOF while parsing a string at line 1 column 7"},
    // Invalid UTF-8 inside a string is reported at the first byte of the bad sequence.
    {"\"a\xFF\"", "stream did not contain valid UTF-8 at line 1 column 3"},
    {"\"\xC3\x28\"", "stream did not contain valid UTF-8 at line 1 column 2"},
    {"\"\xC0\xAF\"", "stream did not contain valid UTF-8 at line 1 column 2"},
    {"\"\xED\xA0\x80\"", "stream did not contain valid UTF-8 at line 1 column 2"},
    {"\"\xF4\x90\x80\x80\"", "stream did not contain valid UTF-8 at line 1 column 2"},
    {"[\"ok\",\n\"\xE4\xB8\xAD\x80\"]", "stream did not contain valid UTF-8 at line 2 column 5"},
    {"\"\xE2\x82", "EOF while parsing a string at line 1 column 3"},
    // Outside strings a non-ASCII byte is simply not JSON.
    {"\xFF", "expected value at line 1 column 1"},
};

TEST(JsonReader, RefusesWithMessageAndPosition) {
  for (const auto& c : kFailures) {
    auto strict = parse_strict_json(c.text);
    ASSERT_FALSE(strict.has_value()) << c.text;
    EXPECT_EQ(strict.error(), c.error) << c.text;
    if (c.error.rfind("duplicate_json_key", 0) != 0) {
      auto ordinary = parse_json(c.text);
      ASSERT_FALSE(ordinary.has_value()) << c.text;
      EXPECT_EQ(ordinary.error(), c.error) << c.text;
    }
  }
}

TEST(JsonReader, NestingBudget) {
  for (auto* parse : {&parse_strict_json, &parse_json}) {
    const std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(parse(ok).has_value());
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    EXPECT_EQ(parse(deep).error(), "recursion limit exceeded at line 1 column 128");
    std::string objects;
    for (int i = 0; i < 127; ++i) objects += "{\"k\":";
    objects += "1" + std::string(127, '}');
    EXPECT_TRUE(parse(objects).has_value());
    EXPECT_EQ(parse(std::string(127, '[') + "{}" + std::string(127, ']')).error(),
              "recursion limit exceeded at line 1 column 128");
  }
}

TEST(JsonReader, AcceptsAndKeepsTexts) {
  struct ok_case {
    std::string text;
    std::string compact;
  };
  const ok_case cases[] = {
      {"1.50", "1.50"},
      {"1E+5", "1E+5"},
      {"-0", "-0"},
      {"[0,-1.25e-3,1e5,100]", "[0,-1.25e-3,1e5,100]"},
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"a":{"b":1},"c":{"b":2}})", R"({"a":{"b":1},"c":{"b":2}})"},
      {"{}\n \r\t", "{}"},
      {" [ true , false , null ] ", "[true,false,null]"},
      {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
      {R"("\u00e9\u4E2D\ud83d\ude00")", "\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\""},
      {"\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\x7F\"", "\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\x7F\""},
      {R"({"":[],"\u0000":{}})", R"({"":[],"\u0000":{}})"},
  };
  for (const auto& c : cases) {
    auto v = parse_strict_json(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error();
    EXPECT_EQ(to_compact_json(*v), c.compact) << c.text;
  }
}

TEST(JsonReader, StringsMayHoldNul) {
  auto v = parse_strict_json(R"({"k\u0000":"a\u0000b"})");
  ASSERT_TRUE(v.has_value());
  const std::string& s = (*v)[std::string_view("k\0", 2)].as_string();
  EXPECT_EQ(s, std::string("a\0b", 3));
}

TEST(JsonReader, OrdinaryReaderKeepsLastRepeatedValue) {
  auto v = parse_json(R"({"a":1,"b":{"x":true},"a":{"c":2},"b":null})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(to_compact_json(*v), R"({"a":{"c":2},"b":null})");
  EXPECT_EQ(to_compact_json(*parse_json(R"({"b":1,"a":2,"b":3,"b":{"y":1,"x":2,"y":3}})")),
            R"({"a":2,"b":{"x":2,"y":3}})");
  EXPECT_EQ(to_compact_json(*parse_json(R"({"a":1,"a":2})")), R"({"a":2})");
}

// Objects larger than the small-object sort, in reverse order, with and without a repeat.
TEST(JsonReader, LargeObjectsSortAndFindRepeats) {
  std::string text = "{", sorted = "{";
  for (int i = 99; i >= 0; --i) {
    text += "\"k" + std::to_string(1000 + i) + "\":" + std::to_string(i) + (i ? "," : "}");
  }
  for (int i = 0; i < 100; ++i) {
    sorted += "\"k" + std::to_string(1000 + i) + "\":" + std::to_string(i) + (i < 99 ? "," : "}");
  }
  auto v = parse_strict_json(text);
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ(to_compact_json(*v), sorted);
  EXPECT_EQ((*v)["k1042"], json_value(42));
  EXPECT_TRUE((*v)["k0999"].is_null());
  // The same key again as the 101st member, whose closing quote is byte 1098.
  const std::string repeated = text.substr(0, text.size() - 1) + ",\"k1050\":7}";
  EXPECT_EQ(parse_strict_json(repeated).error(), "duplicate_json_key at line 1 column 1098");
  EXPECT_EQ((*parse_json(repeated))["k1050"], json_value(7));
}

}  // namespace
}  // namespace varnoke
