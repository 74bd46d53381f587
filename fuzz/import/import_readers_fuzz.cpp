// Fuzzes the CSV and JSON-lines readers through the parser with the per-row
// rules switched on (mapping, constants, compact profile). The first input byte
// picks the format; the rest is the file. Any answer is fine; a success must be
// a list of objects within the row budget.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "import/parse_import_file.h"
#include "import/record_model.h"

namespace {

const varnoke::json_value& fuzz_options() {
  static const varnoke::json_value options = [] {
    auto parsed = varnoke::parse_strict_json(
        R"({"venue":"fuzz","profile":"marketlens_compact","mapping":{"ts_ms":"time","bids":"asks","asks":"bids"},)"
        R"("constants":{"unit":"u"}})");
    return parsed ? *parsed : varnoke::json_value();
  }();
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view ext = (data[0] & 1) ? "csv" : "jsonl";
  auto rows = varnoke::parse_import_file(bytes, ext, fuzz_options());
  if (rows) {
    if (rows->size() > varnoke::kMaxImportRows) std::abort();
    for (const auto& row : *rows)
      if (!row.is_object()) std::abort();
    (void)varnoke::to_compact_json(varnoke::json_value(std::move(*rows)));
  }
  return 0;
}
