#include "analysis/order_book_replay.h"

#include <limits>
#include <map>
#include <optional>

#include "analysis/book_cost_detail.h"
#include "analysis/book_levels.h"
#include "analysis/json_read.h"
#include "analysis/row_provenance.h"
#include "common/time_text.h"

namespace varnoke::analysis {
namespace {

// Largest allowed lead of an event's own time over its receipt time.
constexpr std::int64_t kMaxSourceLeadOverReceiptMs = 5000;

constexpr std::string_view kIdentityMissing = "book_identity_or_unit_missing";
constexpr std::string_view kTimeMissing = "source_time_missing_or_negative";
constexpr std::string_view kTimeReversal = "time_reversal:";
constexpr std::string_view kAfterReceipt = "source_time_after_receipt; fresh snapshot required";
constexpr std::string_view kMissingSequence = "missing_delta_sequence; fresh snapshot required";
constexpr std::string_view kSequenceGap = "sequence_gap_or_duplicate; fresh snapshot required";
constexpr std::string_view kDeltaBeforeSnapshot = "delta_before_snapshot:";
constexpr std::string_view kInvalidDelta = "invalid_delta_price_or_size; fresh snapshot required";
constexpr std::string_view kInvalidSide = "invalid_delta_side; fresh snapshot required";
constexpr std::string_view kInvalidSnapshot = "invalid_initial_snapshot:";
constexpr std::string_view kWorkBudget = "replay_work_budget_exceeded; remaining events were not replayed";
constexpr std::string_view kOutputBudget = "output_budget_10000_rows; additional results omitted";

// One book's state. The level maps stay in decimal form; the book row of the
// state (a copy of the snapshot row with its levels written out) is built
// only for the books returned at the end. Rows are referenced, not copied:
// they outlive the call.
struct book_state {
  const json_value* snapshot = nullptr;
  const json_value* as_of = nullptr;
  std::int64_t time = 0;
  level_map bids;
  level_map asks;
  detail::cost_row_fields fields;  // what the cost row takes from the state's row
};

struct book_entry {
  std::optional<book_state> state;
  std::optional<std::int64_t> latest_time;
  std::optional<std::uint64_t> sequence;
};

const json_value& object_id_of(const json_value& row) { return row["_provenance"]["object_id"]; }

level_map to_level_map(const std::vector<price_level>& levels) {
  level_map out;
  for (const price_level& level : levels) out.emplace(level.price, level);
  return out;
}

json_value book_state_row(const book_state& state) {
  json_value row = *state.snapshot;
  row.set("ts_ms", json_value(state.time));
  row.set("bids", format_levels(state.bids));
  row.set("asks", format_levels(state.asks));
  row.set("_initial_snapshot_object_id", object_id_of(*state.snapshot));
  row.set("_as_of_object_id", object_id_of(*state.as_of));
  return row;
}

const price_level& level_of(const level_map::value_type& entry) { return entry.second; }

class replay {
 public:
  replay(const decimal& size, json_array& results, std::vector<std::string>& events)
      : size_(size), results_(results), events_(events) {}

  // False once the work budget stops the replay.
  bool handle(const json_value& row);
  json_array final_books() const;

 private:
  void report(std::string_view text) { events_.emplace_back(text); }
  void report_keyed(std::string_view code, const std::string& key) {
    std::string text(code);
    text += key;
    events_.push_back(std::move(text));
  }
  void apply_snapshot(book_entry& entry, const json_value& row, std::int64_t time,
                      std::optional<std::uint64_t> sequence, const std::string& key);
  bool apply_delta(book_entry& entry, const json_value& row, std::int64_t time,
                   std::optional<std::uint64_t> sequence, const std::string& key);
  bool cost_event(book_entry& entry, const std::string& key);

  const decimal& size_;
  json_array& results_;
  std::vector<std::string>& events_;
  std::map<std::string, book_entry, std::less<>> books_;
  std::uint64_t work_counter_ = 0;
};

bool replay::handle(const json_value& row) {
  if (!row.is_object()) return true;
  const auto kind = row["kind"].if_string();
  if (kind == nullptr || (*kind != "book" && *kind != "delta")) return true;
  const bool is_book = *kind == "book";

  std::string key = book_key(row);
  if (!is_nonempty_text(row["venue"]) || !is_nonempty_text(row["market_id"]) || !is_nonempty_text(row["unit"])) {
    report(kIdentityMissing);
    return true;
  }
  book_entry& entry = books_[key];

  std::optional<std::int64_t> time = row_timestamp_ms(row);
  if (!time || *time < 0) {
    report(kTimeMissing);
    entry.state.reset();
    return true;
  }
  if (entry.latest_time && *time < *entry.latest_time) {
    report_keyed(kTimeReversal, key);
    entry.state.reset();
    return true;
  }
  entry.latest_time = *time;

  if (const auto received = row["_provenance"]["received_at"].if_string()) {
    if (std::optional<std::int64_t> receipt = parse_rfc3339_ms(*received)) {
      if (static_cast<__int128>(*time) > static_cast<__int128>(*receipt) + kMaxSourceLeadOverReceiptMs) {
        report(kAfterReceipt);
        entry.state.reset();
        return true;
      }
    }
  }

  std::optional<std::uint64_t> sequence = json_u64_digits(row["sequence"]);
  if (is_book) {
    apply_snapshot(entry, row, *time, sequence, key);
  } else if (!apply_delta(entry, row, *time, sequence, key)) {
    return true;
  }
  if (!entry.state) return true;  // refused snapshot
  return cost_event(entry, key);
}

void replay::apply_snapshot(book_entry& entry, const json_value& row, std::int64_t time,
                            std::optional<std::uint64_t> sequence, const std::string& key) {
  auto bids = normalize_book_levels(row["bids"], true);
  auto asks = normalize_book_levels(row["asks"], false);
  if (!bids || !asks || !row["snapshot"].is_true()) {
    report_keyed(kInvalidSnapshot, key);
    entry.state.reset();
    return;
  }
  book_state state;
  state.snapshot = &row;
  state.as_of = &row;
  state.time = time;
  state.bids = to_level_map(*bids);
  state.asks = to_level_map(*asks);
  state.fields = detail::read_cost_row_fields(row);
  state.fields.initial_snapshot_object_id = object_id_of(row);
  entry.state = std::move(state);
  entry.sequence = sequence;
}

bool replay::apply_delta(book_entry& entry, const json_value& row, std::int64_t time,
                         std::optional<std::uint64_t> sequence, const std::string& key) {
  if (!sequence && entry.sequence) {
    report(kMissingSequence);
    entry.state.reset();
    return false;
  }
  if (sequence && entry.sequence &&
      (*entry.sequence == std::numeric_limits<std::uint64_t>::max() || *sequence != *entry.sequence + 1)) {
    report(kSequenceGap);
    entry.state.reset();
    return false;
  }
  if (!entry.state) {
    report_keyed(kDeltaBeforeSnapshot, key);
    return false;
  }
  std::optional<decimal> price = read_decimal(row["price"]);
  std::optional<decimal> size = read_decimal(row["size"]);
  const auto unit = row["unit"].if_string();
  if (!price || !size || price->is_negative() || size->is_negative() ||
      (unit != nullptr && *unit == "outcome_token" && *price > decimal::from_int(1))) {
    report(kInvalidDelta);
    entry.state.reset();
    return false;
  }
  const auto side = row["side"].if_string();
  if (side == nullptr || (*side != "bid" && *side != "ask")) {
    report(kInvalidSide);
    entry.state.reset();
    return false;
  }
  book_state& state = *entry.state;
  level_map& levels = *side == "bid" ? state.bids : state.asks;
  if (size->is_zero()) {
    levels.erase(*price);
  } else if (auto it = levels.find(*price); it != levels.end()) {
    it->second.size = *size;
  } else {
    levels.emplace(*price, price_level{*price, *size});
  }
  state.time = time;
  state.as_of = &row;
  if (sequence) entry.sequence = sequence;
  return true;
}

bool replay::cost_event(book_entry& entry, const std::string& key) {
  book_state& state = *entry.state;
  std::uint64_t held = state.bids.size() + state.asks.size();
  work_counter_ = held > std::numeric_limits<std::uint64_t>::max() - work_counter_
                      ? std::numeric_limits<std::uint64_t>::max()
                      : work_counter_ + held;
  if (work_counter_ > kReplayWorkBudgetLevels) {
    report(kWorkBudget);
    return false;
  }

  // The state's row always passes the snapshot and level checks: its levels
  // were validated on the way in and the maps hold one positive size per price.
  const decimal* best_bid = state.bids.empty() ? nullptr : &state.bids.rbegin()->first;
  const decimal* best_ask = state.asks.empty() ? nullptr : &state.asks.begin()->first;
  const decimal* max_price = best_bid;
  if (!state.asks.empty() && (max_price == nullptr || state.asks.rbegin()->first > *max_price)) {
    max_price = &state.asks.rbegin()->first;
  }
  if (auto code = detail::book_refusal(best_bid, best_ask, max_price, state.fields.unit)) {
    std::string text(*code);
    text += ':';
    report_keyed(text, key);
    entry.state.reset();
    return true;
  }
  if (results_.size() >= kOutputBudgetRows) {
    report(kOutputBudget);
    return true;
  }
  std::optional<decimal> buy = walk_level_range(state.asks.begin(), state.asks.end(), size_, level_of);
  std::optional<decimal> sell = walk_level_range(state.bids.rbegin(), state.bids.rend(), size_, level_of);
  results_.push_back(
      detail::build_cost_row(state.fields, state.time, object_id_of(*state.as_of), size_, buy, sell));
  return true;
}

json_array replay::final_books() const {
  json_array out;
  for (const auto& [key, entry] : books_) {
    if (out.size() >= kMaxReturnedBooks) break;
    if (entry.state) out.push_back(book_state_row(*entry.state));
  }
  return out;
}

}  // namespace

std::string book_key(const json_value& row) {
  std::string out = "[";
  append_json_string(out, read_row_provenance(row));
  for (std::string_view member : {"venue", "market_id", "outcome", "unit", "quote_currency"}) {
    out += ',';
    append_compact_json(out, row[member]);
  }
  out += ']';
  return out;
}

json_array replay_order_book(const json_array& rows, const decimal& size, json_array& results,
                             std::vector<std::string>& quality_events) {
  replay r(size, results, quality_events);
  for (const json_value& row : rows) {
    if (!r.handle(row)) break;
  }
  return r.final_books();
}

}  // namespace varnoke::analysis
