// UTC time texts: the wall clock (or a test clock), RFC 3339 formatting and parsing.
// Calendar arithmetic is done here on days since the epoch, so nothing depends
// on the process time zone or on thread-unsafe C library calls.
#include "common/time_text.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <stdexcept>

namespace varnoke {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::uint32_t kNanosPerMilli = 1'000'000;
constexpr std::uint32_t kNanosPerMicro = 1'000;

// The mutex guards `g_test_clock`. The atomic flag only tells now_unix whether to take the lock at
// all, so normal reads of the system clock do not contend for it.
std::mutex g_clock_mutex;
std::function<unix_time()> g_test_clock;
std::atomic<bool> g_has_test_clock{false};

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the very end; January and February
  // belong to the year before.
  y -= m <= 2 ? 1 : 0;
  // Subtracting 399 first makes the division round down for negative years. An era is 400 years,
  // or 146097 days.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 is the number of days before the month: 0 for
  // March, 31 for April, 61 for May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day number of 1970-01-01 counted from 0000-03-01. That date gives era 4, year
  // 369 and day 306 of the year, so 584388 + 135080 - 719468 is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct civil_date {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil, with the same March-based years and 400-year eras.
civil_date civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era alone: day 146096 would otherwise give year 400 instead of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February were counted with the previous March-based year, so the calendar year is
  // one higher.
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, as it indexes the table directly.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `n` digits at t[pos].
bool read_digits(std::string_view t, std::size_t pos, std::size_t n, unsigned& out) {
  // Checks the length before reading, so callers may pass a position near the end. `out` is
  // written only on success.
  if (pos + n > t.size()) return false;
  unsigned v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = t[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  out = v;
  return true;
}

}  // namespace

unix_time now_unix() {
  if (g_has_test_clock.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    // Tested again under the lock, because the clock may have been removed since the flag was
    // read; the system clock then answers. The test clock runs with the mutex held, so it must not
    // call now_unix or set_clock_for_testing itself.
    if (g_test_clock) return g_test_clock();
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

std::int64_t now_unix_ms() {
  const unix_time t = now_unix();
  // The part below a millisecond is cut: 1 s and 999999999 ns give 1999.
  return t.seconds * 1000 + static_cast<std::int64_t>(t.nanos / kNanosPerMilli);
}

std::string now_rfc3339() { return format_rfc3339(now_unix()); }

std::string format_rfc3339(unix_time t) {
  // A clock before the epoch is outside the supported range: the job ends abnormally.
  if (t.seconds < 0 || t.nanos >= 1'000'000'000) throw std::runtime_error("clock before 1970");
  const std::int64_t days = t.seconds / kSecondsPerDay;
  const std::int64_t secs = t.seconds % kSecondsPerDay;
  const civil_date d = civil_from_days(days);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d",
                        static_cast<long long>(d.year), d.month, d.day, static_cast<int>(secs / 3600),
                        static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  std::string out(buf, static_cast<std::size_t>(n));
  if (t.nanos != 0) {
    // Picks the shortest fraction that loses nothing: 500000000 ns is written ".500", 1500000 ns
    // is ".001500", and 1 ns takes all nine digits.
    if (t.nanos % kNanosPerMilli == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03u", t.nanos / kNanosPerMilli);
    } else if (t.nanos % kNanosPerMicro == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06u", t.nanos / kNanosPerMicro);
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09u", t.nanos);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  out.append("+00:00");
  return out;
}

std::optional<std::int64_t> parse_rfc3339_ms(std::string_view t) {
  unsigned year, month, day, hour, minute, second;
  // The size test comes before the first direct index. From there on, the fixed positions up to 18
  // need no check of their own.
  if (!read_digits(t, 0, 4, year) || t.size() < 19 || t[4] != '-' || !read_digits(t, 5, 2, month) ||
      t[7] != '-' || !read_digits(t, 8, 2, day)) {
    return std::nullopt;
  }
  if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return std::nullopt;
  if (!read_digits(t, 11, 2, hour) || t[13] != ':' || !read_digits(t, 14, 2, minute) || t[16] != ':' ||
      !read_digits(t, 17, 2, second)) {
    return std::nullopt;
  }
  // Second 60 is a leap second; it counts as the first second of the next minute.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  std::int64_t millis = 0;
  if (pos < t.size() && t[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
      // Digits below a millisecond are cut, not rounded.
      if (pos - start < 3) millis = millis * 10 + (t[pos] - '0');
      ++pos;
    }
    if (pos == start) return std::nullopt;
    // Pads a short fraction to three digits, so ".5" counts as 500 ms and not 5.
    for (std::size_t k = pos - start; k < 3; ++k) millis *= 10;
  }
  std::int64_t offset_seconds = 0;
  if (pos < t.size() && (t[pos] == 'Z' || t[pos] == 'z')) {
    ++pos;
  } else if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) {
    unsigned oh, om;
    // The two hour digits may end exactly at the end of the text, hence the size test before the
    // colon is read.
    if (!read_digits(t, pos + 1, 2, oh) || pos + 3 >= t.size() || t[pos + 3] != ':' ||
        !read_digits(t, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // The offset is how far local time runs ahead of UTC, so it is subtracted below: 12:00+02:00
    // is 10:00 UTC.
    offset_seconds = (static_cast<std::int64_t>(oh) * 3600 + om * 60) * (t[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Anything after the offset makes the whole text invalid.
  if (pos != t.size()) return std::nullopt;
  const std::int64_t seconds = days_from_civil(year, month, day) * kSecondsPerDay + hour * 3600 +
                               minute * 60 + second - offset_seconds;
  // Milliseconds are added forwards even before 1970: 1969-12-31T23:59:59.5Z is -1000 + 500, or
  // -500.
  return seconds * 1000 + millis;
}

void set_clock_for_testing(std::function<unix_time()> clock) {
  std::lock_guard<std::mutex> lock(g_clock_mutex);
  g_test_clock = std::move(clock);
  // Stored after the function is in place, still under the lock. An empty function turns the flag
  // off and brings back the system clock.
  g_has_test_clock.store(static_cast<bool>(g_test_clock), std::memory_order_release);
}

}  // namespace varnoke
