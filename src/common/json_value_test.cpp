#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/json_value.h"

namespace varnoke {
namespace {

TEST(JsonValue, ModelLookupsAndEquality) {
  json_value v = json_value::object();
  v.set("b", 2).set("a", "x").set("list", json_value::array());
  v.as_object()["list"].push_back(true).push_back(nullptr);
  EXPECT_EQ(to_compact_json(v), R"({"a":"x","b":2,"list":[true,null]})");
  EXPECT_TRUE(v["missing"].is_null());
  EXPECT_TRUE(v["a"]["deeper"].is_null());
  EXPECT_TRUE(v["list"].at(5).is_null());
  EXPECT_TRUE(v["list"].at(0).is_true());
  EXPECT_TRUE(v.contains("a"));
  EXPECT_FALSE(v.contains("z"));
  EXPECT_EQ(v.size(), 3u);
  EXPECT_EQ(json_value(7).size(), 0u);

  EXPECT_NE(json_value::number_from_text("1.0"), json_value::number_from_text("1"));
  EXPECT_EQ(json_value::number_from_text("12"), json_value(12));
  EXPECT_EQ(*parse_strict_json(R"({"b":[1,"s"],"a":null})"), *parse_strict_json(R"({"a":null,"b":[1,"s"]})"));
  EXPECT_NE(json_value("1"), json_value(1));
  EXPECT_EQ(json_value(std::string("a\0b", 3)).as_string().size(), 3u);
}

TEST(JsonValue, IntegerReaders) {
  struct c {
    const char* text;
    std::optional<std::int64_t> i64;
    std::optional<std::uint64_t> u64;
  };
  const c cases[] = {
      {"0", 0, 0u},
      {"-0", 0, std::nullopt},
      {"42", 42, 42u},
      {"-9223372036854775808", INT64_MIN, std::nullopt},
      {"9223372036854775808", std::nullopt, 9223372036854775808u},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"1e2", std::nullopt, std::nullopt},
  };
  for (const auto& x : cases) {
    const json_value v = json_value::number_from_text(x.text);
    EXPECT_EQ(v.as_i64(), x.i64) << x.text;
    EXPECT_EQ(v.as_u64(), x.u64) << x.text;
  }
  EXPECT_EQ(json_value("5").as_i64(), std::nullopt);
}

TEST(JsonValue, PayloadReadersAreLenient) {
  const json_value p = *parse_strict_json(R"({"t":"x","n":1,"yes":true,"one":1,"str":"true"})");
  EXPECT_EQ(payload_text(p, "t"), "x");
  EXPECT_EQ(payload_text(p, "n"), "");
  EXPECT_EQ(payload_text(p, "missing"), "");
  EXPECT_EQ(payload_text(json_value("x"), "t"), "");
  EXPECT_TRUE(payload_flag(p, "yes"));
  EXPECT_FALSE(payload_flag(p, "one"));
  EXPECT_FALSE(payload_flag(p, "str"));
  EXPECT_FALSE(payload_flag(p, "missing"));
  EXPECT_FALSE(payload_flag(json_value(true), "yes"));
}

TEST(JsonWriter, CompactEscapes) {
  std::string all;
  for (int c = 0; c < 0x20; ++c) all.push_back(static_cast<char>(c));
  all += "\"\\/\x7F\xC3\xA9";
  const std::string expected =
      "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
      "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c"
      "\\u001d\\u001e\\u001f\\\"\\\\/\x7F\xC3\xA9\"";
  EXPECT_EQ(to_compact_json(json_value(all)), expected);
  // The escaped text reads back to the same string.
  EXPECT_EQ(parse_strict_json(expected)->as_string(), all);
  std::string out = "x";
  append_json_string(out, "a\"b");
  EXPECT_EQ(out, "x\"a\\\"b\"");
}

TEST(JsonWriter, Pretty) {
  const json_value v = *parse_strict_json(R"({"e":"\u4e2d","c":[1,{"d":null}],"b":{},"a":[]})");
  EXPECT_EQ(to_pretty_json(v),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": {},\n"
            "  \"c\": [\n"
            "    1,\n"
            "    {\n"
            "      \"d\": null\n"
            "    }\n"
            "  ],\n"
            "  \"e\": \"\xE4\xB8\xAD\"\n"
            "}");
  EXPECT_EQ(to_pretty_json(json_value::number_from_text("1.50")), "1.50");
  EXPECT_EQ(to_pretty_json(json_value::array()), "[]");
}

}  // namespace
}  // namespace varnoke
