// The source-response normalizer: turns one JSON document (a collected service
// response or an imported JSON file) into normalized records, by its source id
// and operation. Never fails; whatever it cannot read becomes null or no record.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/decimal.h"
#include "common/json_value.h"

namespace varnoke {

// `context` is a normalization context: an object with `venue`, `operation`,
// `received_at` and `request_binding` (a collected object's meta serves as one).
json_array normalize_source_response(const json_value& document, const json_value& context);

// A book's time member as an integer: a JSON integer, or a text of an optional
// sign and digits, within the signed 64-bit range; else none.
std::optional<std::int64_t> parse_time_value(const json_value& value);

// An optional "+" or "-" and one or more ASCII digits, nothing else, within the
// signed 64-bit range.
std::optional<std::int64_t> parse_integer_text(std::string_view text);

// One price level the program computes itself: an exact price and a size as the
// source gave it.
struct computed_level {
  decimal price;
  json_value size;
};

// The ask levels of a binary market's yes side from the bid levels of its no
// side (price 1 - p, size copied), in order; none when any price is unreadable.
std::optional<std::vector<computed_level>> complement_price_levels(const json_value& no_bids);

// Levels as a JSON array of [price text, size] pairs.
json_value levels_to_json(const std::vector<computed_level>& levels);

// The temperature ensemble members of hour `index` of a forecast's `hourly` object.
json_value read_forecast_members(const json_value& hourly, std::size_t index);

}  // namespace varnoke
