// The records document the JSON benchmarks read and write (about 50 MiB).
#pragma once

#include <string>

namespace varnoke::bench {

constexpr std::size_t kDocumentBytes = 50u << 20;

// Built once per process, deterministic.
const std::string& records_document();

}  // namespace varnoke::bench
