// Fixed texts of the normalized record model shared by every writer of records
// (file parser, source-response normalizer, economics builder) and by the store.
#pragma once

#include <string_view>

namespace varnoke {

inline constexpr std::string_view kRecordsSchema = "varnoke-records-v1";
inline constexpr std::string_view kNormalizedVersion = "normalized-records-1";

// At most this many records are ever held for one file or response.
inline constexpr std::size_t kMaxImportRows = 100'000;

inline constexpr std::string_view kSourceDocumentNote =
    "Raw source preserved; no validated analytical mapping for this response.";

}  // namespace varnoke
