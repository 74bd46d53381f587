// UTC time texts. now_rfc3339 reads the wall clock unless a test installed a
// fixed clock; the clock override is process-wide and meant for tests only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnoke {

struct unix_time {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
};

// RFC 3339 in UTC, offset "+00:00", with the fewest of 0, 3, 6 or 9 fraction digits.
std::string now_rfc3339();
std::string format_rfc3339(unix_time t);
// Milliseconds since the Unix epoch (for `_ms` members and the request log).
std::int64_t now_unix_ms();
unix_time now_unix();

// RFC 3339 date-time to Unix milliseconds: "T", "t" or a blank between date and
// time; "Z", "z" or a +hh:mm/-hh:mm offset; fraction digits below a millisecond cut.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

// Tests only: replace the clock (nullptr restores the system clock).
void set_clock_for_testing(std::function<unix_time()> clock);

}  // namespace varnoke
