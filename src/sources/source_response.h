// The checks of a read response (upstream errors, identity of the book, quote
// or station asked for) and its metadata: where the data came from, when,
// under which licence and caution, with hashes of the response and of the
// request. Pure apart from reading the clock; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_value.h"
#include "common/result.h"
#include "sources/source_catalog.h"

namespace varnoke {

struct source_response {
  std::string raw_body;  // exactly as received
  json_value document;   // the parsed body; null for provider_file
  json_value metadata;   // an object
};

// The three response headers the metadata records, each none when absent or
// not made of visible ASCII and tab.
struct response_headers {
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::optional<std::string> date;
};

struct response_facts {
  const source_catalog_entry& entry;
  std::string_view source_id;
  std::string_view operation;
  const json_value& parameters;
  std::string_view host;  // of the parsed request URL
  response_headers headers;
  std::string requested_at;
};

// The checks in order, then the metadata. Errors: "upstream_data_error",
// "upstream_market_identity_mismatch", "upstream_token_identity_mismatch",
// "upstream_quote_identity_or_amount_mismatch", "upstream_station_identity_mismatch".
Result<source_response> describe_source_response(const response_facts& facts, std::string raw_body,
                                                 json_value document);

// True when some feature's station differs from the `station` parameter.
bool check_station_identity(const json_value& parameters, const json_array& features);

// `economics_ttl_seconds` when it is a signed 64-bit integer, held to
// 60..86400; else 900.
std::int64_t economics_ttl_seconds(const json_value& parameters);

}  // namespace varnoke
