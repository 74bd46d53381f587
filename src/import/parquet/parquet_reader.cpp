#include "import/parquet/parquet_reader.h"

namespace varnoke {

Result<json_array> read_parquet_rows(std::string_view) {
  return fail("unsupported_file_format");
}

}  // namespace varnoke
