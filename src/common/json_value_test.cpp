/*
 * Pins down how JSON values behave and how their text is written. Most tests build a value through
 * the model or the strict parser, change or copy it, then compare its compact text, so one
 * expected string checks content, member order and escaping together. Members come out sorted by
 * key whatever order they went in, and the expected texts rely on that. One test moves values
 * between threads, with joins separating the building from the dropping.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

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
  // Still three: the failed lookups above returned null without adding a member.
  EXPECT_EQ(v.size(), 3u);
  EXPECT_EQ(json_value(7).size(), 0u);

  // Numbers compare by how they are written, so 1.0 and 1 differ although their numeric values are
  // equal.
  EXPECT_NE(json_value::number_from_text("1.0"), json_value::number_from_text("1"));
  EXPECT_EQ(json_value::number_from_text("12"), json_value(12));
  EXPECT_EQ(*parse_strict_json(R"({"b":[1,"s"],"a":null})"), *parse_strict_json(R"({"a":null,"b":[1,"s"]})"));
  EXPECT_NE(json_value("1"), json_value(1));
  // The explicit length matters: built from the bare literal, the string would stop at the NUL and
  // hold one byte.
  EXPECT_EQ(json_value(std::string("a\0b", 3)).as_string().size(), 3u);
}

// A written value stands for the value of its text: the writers give the text
// (laid out by the pretty one), it equals that value, and copies keep it.
TEST(JsonValue, AWrittenValueStandsForItsText) {
  // Already compact and in key order, so the written value and the parsed one must give the same
  // compact text.
  const std::string text = R"({"a":[1,"x"],"b":{}})";
  const json_value value = *parse_json(text);
  // The 2 is the offset where the JSON starts, past the two leading spaces; written_text() leaves
  // those out.
  json_value written = json_value::written("  " + text, 2);
  EXPECT_TRUE(written.is_written());
  // Holding an object's text does not make it an object: lookups find nothing, even for a key the
  // text contains.
  EXPECT_FALSE(written.is_object());
  EXPECT_TRUE(written["a"].is_null());
  EXPECT_EQ(written.written_text(), text);
  EXPECT_EQ(to_compact_json(written), text);
  EXPECT_EQ(to_pretty_json(written), to_pretty_json(value));
  EXPECT_EQ(written, value);
  EXPECT_EQ(value, written);
  EXPECT_NE(written, *parse_json("[]"));

  json_value list = json_value::array();
  list.push_back(written).push_back(1);
  EXPECT_EQ(to_compact_json(list), "[" + text + ",1]");
  const json_value copy = written;
  EXPECT_EQ(copy.written_text(), text);

  // Taking the text hands over the buffer and sets start to where the JSON begins in it; the value
  // is null afterwards.
  std::size_t start = 0;
  const std::string buffer = written.take_written(start);
  EXPECT_EQ(buffer.substr(start), text);
  EXPECT_TRUE(written.is_null());
}

TEST(JsonValue, IntegerReaders) {
  struct c {
    const char* text;
    std::optional<std::int64_t> i64;
    std::optional<std::uint64_t> u64;
  };
  // The rows sit on the range edges: 9223372036854775808 is one past INT64_MAX, so only the
  // unsigned reader takes it, and 18446744073709551616 is one past UINT64_MAX, so neither does. A
  // minus sign rules out the unsigned reading even for -0, and a fraction or exponent rules out
  // both, though 1e2 is a whole number.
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

// A missing key, a member of another type or a payload that is no object reads as empty text or
// false; only a real boolean true sets a flag, not 1 or "true".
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

// The object is a key-sorted block with a map's interface; the array a vector's.
TEST(JsonValue, ContainersBehaveLikeMapAndVector) {
  json_object o{{"b", 1}, {"a", 2}, {"b", 3}};  // like a map, the first of two equal keys wins
  EXPECT_EQ(to_compact_json(json_value(o)), R"({"a":2,"b":1})");
  // emplace leaves an existing member alone, while insert_or_assign replaces it; second is true
  // only when a member was added.
  EXPECT_FALSE(o.emplace("a", 9).second);
  EXPECT_TRUE(o.insert_or_assign("c", 4).second);
  EXPECT_FALSE(o.insert_or_assign("a", 5).second);
  // The subscript adds d as null, and push_back turns that null into an array.
  o["d"].push_back("x");
  EXPECT_EQ(o.erase("b"), 1u);
  EXPECT_EQ(o.erase("zz"), 0u);
  EXPECT_EQ(to_compact_json(json_value(o)), R"({"a":5,"c":4,"d":["x"]})");
  ASSERT_NE(o.find("c"), o.end());
  EXPECT_EQ(o.find("c")->second, json_value(4));
  EXPECT_EQ(o.find("e"), o.end());
  std::string keys;
  for (const auto& [key, value] : o) keys += key + ";";
  EXPECT_EQ(keys, "a;c;d;");

  json_array a{1, "two", nullptr};
  // Step by step: [1,true,"two",null], then without the 1, then with {} at the end, and the resize
  // to 5 pads with one null.
  a.insert(a.begin() + 1, json_value(true));
  a.erase(a.begin());
  a.push_back(json_value::object());
  a.resize(5);
  EXPECT_EQ(to_compact_json(json_value(a)), R"([true,"two",null,{},null])");
  a.resize(2);
  EXPECT_EQ(to_compact_json(json_value(a)), R"([true,"two"])");
  EXPECT_EQ(json_array(3, json_value("r")).size(), 3u);
}

// Texts up to 14 bytes (names up to 15) live in the value, longer ones on the
// heap; copies are deep and independent of the original.
TEST(JsonValue, TextsOfEveryLengthAndDeepCopies) {
  json_value doc = json_value::object();
  for (std::size_t n = 0; n <= 40; ++n) {
    const std::string text(n, static_cast<char>('a' + n % 26));
    // The added NULs shift key lengths against text lengths: at n = 14 the text is still inline
    // but the key has 16 bytes and goes to the heap, while at n = 15 it is the other way round.
    doc.set(text + std::string(n % 3, '\0'), json_value(text));
  }
  const json_value copy = doc;
  for (std::size_t n = 0; n <= 40; ++n) {
    const std::string text(n, static_cast<char>('a' + n % 26));
    EXPECT_EQ(copy[text + std::string(n % 3, '\0')].as_string(), text) << n;
  }
  // Overwrites the n = 0 member, whose key is empty; the copy must keep its old text.
  doc.set("", "changed");
  EXPECT_EQ(copy[""].as_string(), "");
  EXPECT_EQ(*parse_strict_json(to_compact_json(copy)), copy);
  EXPECT_EQ(json_value(INT64_MIN).number_text(), "-9223372036854775808");
  EXPECT_EQ(json_value(UINT64_MAX).number_text(), "18446744073709551615");
  EXPECT_EQ(json_value(-7).as_i64(), -7);
}

// Values built on one thread may be read, copied and dropped on others.
TEST(JsonValue, ValuesCrossThreads) {
  constexpr int kThreads = 4;
  std::vector<json_value> built(kThreads);
  std::vector<std::thread> makers;
  for (int t = 0; t < kThreads; ++t) {
    makers.emplace_back([&built, t] {
      json_value list = json_value::array();
      for (int i = 0; i < 20000; ++i) {
        // The number names its origin: i stays below 100000, so the texts of two threads never
        // coincide.
        list.push_back(*parse_strict_json(R"({"kind":"book","bids":[["0.40","100"]],"note":"a longer text of note )" +
                                          std::to_string(t * 100000 + i) + "\"}"));
      }
      built[t] = std::move(list);
    });
  }
  // Every maker must finish before a slot of built is read; the slots themselves need no lock, as
  // each has a single writer.
  for (auto& m : makers) m.join();
  std::vector<std::thread> droppers;
  std::vector<std::string> texts(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // Each thread drops another thread's values, keeping a copy of one of them.
    droppers.emplace_back([&built, &texts, t] {
      json_value mine = std::move(built[(t + 1) % kThreads]);
      // The copy has to outlive the list, which is freed on the next line before the copy is
      // written out.
      json_value kept = mine.as_array()[123];
      mine = json_value();
      texts[t] = to_compact_json(kept);
    });
  }
  for (auto& d : droppers) d.join();
  for (int t = 0; t < kThreads; ++t) {
    // For t = 3 the source is maker 0 and the number 123; for t = 0 it is maker 1 and 100123.
    EXPECT_EQ(texts[t], R"({"bids":[["0.40","100"]],"kind":"book","note":"a longer text of note )" +
                            std::to_string(((t + 1) % kThreads) * 100000 + 123) + "\"}");
  }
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
