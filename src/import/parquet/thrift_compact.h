// A reader of the Thrift compact protocol over bytes held in memory, as Parquet
// uses it for its footer and page headers. Every length and count is checked
// against the bytes that remain, nesting is capped, and unknown fields can be
// skipped. Not thread-safe; one reader per buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace varnoke::parquet {

enum class thrift_type : std::uint8_t {
  stop = 0,
  bool_true = 1,
  bool_false = 2,
  i8 = 3,
  i16 = 4,
  i32 = 5,
  i64 = 6,
  dbl = 7,
  binary = 8,
  list = 9,
  set = 10,
  map = 11,
  structure = 12,
};

struct thrift_field {
  thrift_type type = thrift_type::stop;
  std::int16_t id = 0;
  bool bool_value = false;  // for bool_true / bool_false fields
};

struct thrift_list {
  thrift_type element = thrift_type::stop;
  std::uint32_t size = 0;
};

class thrift_reader {
 public:
  static constexpr int kMaxNestingDepth = 32;

  explicit thrift_reader(std::string_view bytes) : data_(bytes) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }

  // Struct framing: begin_struct before the first field, end_struct after STOP.
  Status begin_struct();
  void end_struct();
  Result<thrift_field> next_field();

  Result<std::int8_t> read_i8();
  Result<std::int16_t> read_i16();
  Result<std::int32_t> read_i32();
  Result<std::int64_t> read_i64();
  Result<double> read_double();
  // A view into the underlying bytes.
  Result<std::string_view> read_binary();
  Result<thrift_list> read_list_header();
  // The byte of a boolean element of a list or set, as written: the
  // protocol's codes are 1 for true and 2 for false.
  Result<std::uint8_t> read_list_bool_code();
  // Reads a field's value of the given type (struct, list, map...) and drops it.
  Status skip(thrift_type type);

 private:
  Status skip_list_bool();
  Result<std::uint64_t> read_varint();
  Result<std::uint8_t> read_byte();

  std::string_view data_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  // Last field id per open struct, for the delta encoding of field headers.
  std::int16_t last_id_[kMaxNestingDepth + 1] = {};
};

// Reads an i32 field value as an int and checks it is one of the known types.
bool is_integer_type(thrift_type t);

}  // namespace varnoke::parquet
