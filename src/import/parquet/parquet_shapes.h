// The structures of the Parquet footer, page headers, page indexes and bloom
// filters as the format defines them today, field by field, and a reader of
// one such struct that notes the first part the format does not define: a
// field id it does not know, a type it does not give that field, a field
// given twice, a union without exactly one member, a value of an enum or a
// code that the format gives no meaning (the row reader itself skips such
// parts). Internal to the reader.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "import/parquet/thrift_compact.h"

namespace varnoke::parquet {

struct struct_shape;

// A field by its id and Thrift type (any integer type stands for the integer
// ones, bool_true for both booleans); for a struct, or a list of structs, the
// struct's shape; for a list, its elements' type; for an integer, or a list of
// integers, the values that have a meaning (none given: any value).
struct field_shape {
  std::int16_t id;
  thrift_type type;
  const struct_shape* shape = nullptr;
  thrift_type element = thrift_type::stop;
  bool (*defined)(std::int64_t value) = nullptr;
};

struct struct_shape {
  std::string_view name;
  std::span<const field_shape> fields;
  bool is_union = false;
};

extern const struct_shape kStatistics, kLogicalType, kDecimalType, kTimeType, kTimeUnit, kIntType, kGeometryType,
    kGeographyType, kSchemaElement, kKeyValue, kColumnMetaData, kColumnChunk, kRowGroup, kFileMetaData,
    kPageHeader, kDataPageHeader, kDictionaryPageHeader, kDataPageHeaderV2, kColumnIndex, kOffsetIndex,
    kBloomFilterHeader;

// Reads a field the caller knows, and sets `handled` when it did.
using field_fn = std::function<Status(thrift_reader&, const thrift_field&, bool& handled)>;
extern const field_fn kNoField;

// Walks one struct; `on_field` reads the fields it knows, everything else is
// skipped, and the first part that the shape does not hold is noted in
// `unknown` (structs inside skipped fields included).
Status read_struct(thrift_reader& r, const struct_shape& shape, std::string& unknown, const field_fn& on_field);

// Notes a part of a struct, unless one is noted already.
void note(std::string& unknown, std::string_view shape, std::int16_t id, std::string_view what);

}  // namespace varnoke::parquet
