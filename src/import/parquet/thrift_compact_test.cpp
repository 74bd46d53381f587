#include "import/parquet/thrift_compact.h"

#include <gtest/gtest.h>

#include "import/parquet/parquet_test_writer.h"

namespace varnoke::parquet {
namespace {

using testing::thrift_writer;

// Reads a struct, skipping every field except id 99 (an i32), which it answers.
Result<std::int32_t> find_field_99(std::string_view bytes, std::size_t* end = nullptr) {
  thrift_reader r(bytes);
  if (auto s = r.begin_struct(); !s) return fail(s.error());
  std::int32_t found = -1;
  for (;;) {
    auto f = r.next_field();
    if (!f) return fail(f.error());
    if (f->type == thrift_type::stop) break;
    if (f->id == 99 && f->type == thrift_type::i32) {
      auto v = r.read_i32();
      if (!v) return fail(v.error());
      found = *v;
    } else if (auto s = r.skip(f->type); !s) {
      return fail(s.error());
    }
  }
  r.end_struct();
  if (end) *end = r.position();
  return found;
}

TEST(ThriftCompact, UnknownFieldsOfEveryTypeAreSkipped) {
  thrift_writer w;
  w.boolean(1, true);
  w.boolean(2, false);
  w.field(3, 3);  // i8
  w.varint(0);    // (one byte)
  w.field(4, 4);  // i16
  w.varint(thrift_writer::zigzag(-300));
  w.i32(5, 70000);
  w.i64(6, -(std::int64_t{1} << 40));
  w.field(7, 7);  // double
  for (int i = 0; i < 8; ++i) w.varint(0);
  w.binary(8, std::string(20, 'x'));
  w.list(9, 5, 20);  // 20 i32 elements: the long size form
  for (int i = 0; i < 20; ++i) w.varint(thrift_writer::zigzag(i));
  w.list(10, 1, 3);  // a set of booleans, one byte each
  for (int i = 0; i < 3; ++i) w.varint(i % 2 + 1);
  w.field(11, 11);  // map<i32, binary> of two entries
  w.varint(2);
  w.varint(0x58);
  for (int i = 0; i < 2; ++i) {
    w.varint(thrift_writer::zigzag(i));
    w.raw_binary("v");
  }
  w.begin(12);  // nested struct with a list of structs
  w.list(1, 12, 2);
  for (int i = 0; i < 2; ++i) {
    w.begin_element();
    w.i32(1, i);
    w.end();
  }
  w.end();
  w.i32(99, 42);  // a field id beyond the delta form
  std::string bytes = w.finish();
  std::size_t end = 0;
  auto v = find_field_99(bytes, &end);
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ(*v, 42);
  EXPECT_EQ(end, bytes.size());
}

TEST(ThriftCompact, LimitsHoldAgainstHostileInput) {
  // Nesting beyond the cap.
  thrift_writer deep;
  for (int i = 0; i < thrift_reader::kMaxNestingDepth + 4; ++i) deep.begin(1);
  for (int i = 0; i < thrift_reader::kMaxNestingDepth + 4; ++i) deep.end();
  EXPECT_FALSE(find_field_99(deep.finish()).has_value());

  struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"list longer than the bytes", std::string("\x19\xf5\xff\xff\xff\x0f\x00", 7)},
      {"binary longer than the bytes", std::string("\x18\x7f" "abc", 5)},
      {"map longer than the bytes", std::string("\x1b\xff\x01\x55\x00", 5)},
      {"varint of eleven bytes", std::string("\x16") + std::string(10, '\xff') + "\x01"},
      {"i32 out of range", std::string("\x15\xff\xff\xff\xff\x1f", 6)},
      {"unknown element type", std::string("\x1e\x00", 2)},
      {"no stop", std::string("\x15\x02", 2)},
      {"empty", std::string()},
  };
  for (const auto& c : cases) EXPECT_FALSE(find_field_99(c.bytes).has_value()) << c.what;
}

}  // namespace
}  // namespace varnoke::parquet
