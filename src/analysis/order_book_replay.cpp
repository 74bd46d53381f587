/*
 * Rows go one by one through a single replay object, which finds the book a row belongs to, checks
 * its time, applies it as a full restart or a one-level change, and prices the resulting book.
 * Cost rows and problem texts go straight into the caller's vectors, while the books stay in a map
 * until the end. An event refused for its time, sequence or content drops the book's levels but
 * not its last time and sequence number, so changes are turned away until a valid snapshot
 * arrives. States and the identity cache point into the input rows, which must stay in place for
 * the whole run.
 */
#include "analysis/order_book_replay.h"

#include <algorithm>
#include <array>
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

// Texts that end in a colon are reported with the book_key appended; the others are reported as
// they stand.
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

// The members of an event row that the replay reads, in byte order of their
// names, so that one pass over the row's sorted members finds them all.
enum event_member : std::size_t {
  // An underscore sorts before the lowercase letters, so this member comes first.
  m_provenance,
  m_asks,
  m_bids,
  m_kind,
  m_market_id,
  m_outcome,
  m_price,
  m_quote_currency,
  m_sequence,
  m_side,
  m_size,
  m_snapshot,
  m_source_time_ms,
  m_stream_id,
  m_ts_ms,
  m_unit,
  m_venue,
  kEventMemberCount
};
// Entry i names enumerator i. The assertion below checks only the sort order, so a new member must
// go into the same place in both lists.
constexpr std::array<std::string_view, kEventMemberCount> kEventMemberNames = {
    "_provenance", "asks", "bids",     "kind",           "market_id", "outcome", "price", "quote_currency", "sequence",
    "side",        "size", "snapshot", "source_time_ms", "stream_id", "ts_ms",   "unit",  "venue"};
static_assert(std::ranges::is_sorted(kEventMemberNames));

// The members of its "_provenance" object, the same way.
enum provenance_member : std::size_t {
  p_object_id,
  p_provider,
  p_received_at,
  p_source_type,
  p_stream,
  kProvenanceMemberCount
};
constexpr std::array<std::string_view, kProvenanceMemberCount> kProvenanceMemberNames = {
    "object_id", "provider", "received_at", "source_type", "stream"};
static_assert(std::ranges::is_sorted(kProvenanceMemberNames));

// Pointers to the wanted members of one row, valid only while that row lives. Every slot is
// dereferenced without a check, so pick_members must fill them all, also for members the row
// lacks. The enum type of the index selects the table.
struct event_row {
  explicit event_row(const json_value& row) {
    pick_members(row, kEventMemberNames, members);
    pick_members(*members[m_provenance], kProvenanceMemberNames, provenance);
  }
  const json_value& operator[](event_member m) const { return *members[m]; }
  const json_value& operator[](provenance_member m) const { return *provenance[m]; }
  // The members the book_key is made of.
  std::array<const json_value*, 9> identity() const {
    return {members[m_stream_id], provenance[p_provider], provenance[p_source_type], provenance[p_stream],
            members[m_venue],     members[m_market_id],   members[m_outcome],        members[m_unit],
            members[m_quote_currency]};
  }

  const json_value* members[kEventMemberCount];
  const json_value* provenance[kProvenanceMemberCount];
};

// The book_key of the row, written to `out`; `scratch` holds the source stream text.
void write_book_key(const event_row& row, std::string& out, std::string& scratch) {
  scratch.clear();
  append_row_provenance(scratch, row[m_stream_id], row[p_provider], row[p_source_type], row[p_stream]);
  out.clear();
  out += '[';
  // The stream text is JSON itself and goes in as one escaped string, so the key always has six
  // elements.
  append_json_string(out, scratch);
  for (event_member member : {m_venue, m_market_id, m_outcome, m_unit, m_quote_currency}) {
    out += ',';
    append_compact_json(out, row[member]);
  }
  out += ']';
}

bool same_values(const std::array<const json_value*, 9>& a, const std::array<const json_value*, 9>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The pointer test is a shortcut. Unequal values may still give equal keys, which costs only a
    // new lookup; equal values must never give different keys.
    if (a[i] != b[i] && !(*a[i] == *b[i])) return false;
  }
  return true;
}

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

// What is known of one book. The time and the sequence number outlive a dropped state, so a
// snapshot older than an event already seen is still refused as a reversal.
struct book_entry {
  std::optional<book_state> state;
  std::optional<std::int64_t> latest_time;
  std::optional<std::uint64_t> sequence;
};

const json_value& object_id_of(const json_value& row) { return row["_provenance"]["object_id"]; }

json_value book_state_row(const book_state& state) {
  // Copying the snapshot row keeps its other members, such as source_time_ms, at their snapshot
  // values.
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
  void report_keyed(std::string_view code, std::string_view key) {
    std::string text;
    text.reserve(code.size() + key.size());
    text += code;
    text += key;
    events_.push_back(std::move(text));
  }
  book_entry& entry_of(std::string_view key);
  std::optional<std::int64_t> receipt_ms(std::string_view received_at);
  void apply_snapshot(book_entry& entry, const json_value& row, const event_row& members, std::int64_t time,
                      std::optional<std::uint64_t> sequence);
  bool apply_delta(book_entry& entry, const json_value& row, const event_row& members, std::int64_t time,
                   std::optional<std::uint64_t> sequence);
  bool cost_event(book_entry& entry);

  const decimal& size_;
  json_array& results_;
  std::vector<std::string>& events_;
  // Inserting into a map does not move its nodes, which keeps last_entry_ valid, and its order
  // gives the returned books their order.
  std::map<std::string, book_entry, std::less<>> books_;
  std::uint64_t work_counter_ = 0;
  // The row being handled: its book_key and source stream text. Rows of one
  // book mostly follow each other: while the identity members hold equal
  // values, the key, the text and the entry of the row before are reused.
  std::string key_;
  std::string source_stream_;
  std::array<const json_value*, 9> last_identity_{};
  book_entry* last_entry_ = nullptr;
  // The last "received_at" text read and its value: rows of one feed mostly repeat it.
  std::string last_received_at_;
  std::optional<std::int64_t> last_receipt_;
  bool have_receipt_ = false;
};

book_entry& replay::entry_of(std::string_view key) {
  auto it = books_.lower_bound(key);
  // The lower bound serves as the insertion hint, so a new key needs no second search.
  if (it == books_.end() || it->first != key) it = books_.emplace_hint(it, std::string(key), book_entry{});
  return it->second;
}

std::optional<std::int64_t> replay::receipt_ms(std::string_view received_at) {
  if (!have_receipt_ || received_at != last_received_at_) {
    last_received_at_.assign(received_at);
    // A failed parse is cached too; have_receipt_ tells it apart from nothing read yet.
    last_receipt_ = parse_rfc3339_ms(received_at);
    have_receipt_ = true;
  }
  return last_receipt_;
}

// Checks run in a fixed order: kind, identity, time, receipt time, then the event itself. Only the
// work budget makes this return false; a refused row returns true and the replay goes on.
bool replay::handle(const json_value& row) {
  if (!row.is_object()) return true;
  const event_row members(row);
  const auto kind = members[m_kind].if_string();
  if (kind == nullptr || (*kind != "book" && *kind != "delta")) return true;
  const bool is_book = *kind == "book";

  const std::array<const json_value*, 9> identity = members.identity();
  if (last_entry_ == nullptr || !same_values(identity, last_identity_)) {
    write_book_key(members, key_, source_stream_);
    // key_ now belongs to this row. If the old entry stayed set and this row were refused, a next
    // row with the old identity would reuse that entry and report under the wrong key.
    last_entry_ = nullptr;
    // Outcome and quote currency may be missing; they then stand as null in the key.
    if (!is_nonempty_text(members[m_venue]) || !is_nonempty_text(members[m_market_id]) ||
        !is_nonempty_text(members[m_unit])) {
      report(kIdentityMissing);
      return true;
    }
    last_entry_ = &entry_of(key_);  // map entries are never removed
    last_identity_ = identity;
  }
  book_entry& entry = *last_entry_;

  std::optional<std::int64_t> time = row_timestamp_ms(members[m_ts_ms], members[m_source_time_ms]);
  if (!time || *time < 0) {
    report(kTimeMissing);
    entry.state.reset();
    return true;
  }
  // Equal times pass. After 1000, a row at 999 is refused and the latest time stays 1000.
  if (entry.latest_time && *time < *entry.latest_time) {
    report_keyed(kTimeReversal, key_);
    entry.state.reset();
    return true;
  }
  // Set before the receipt check, so an event refused there still moves the time forward.
  entry.latest_time = *time;

  if (const auto received = members[p_received_at].if_string()) {
    if (std::optional<std::int64_t> receipt = receipt_ms(*received)) {
      // The sum is made in 128 bits because a receipt time near the 64-bit limit would overflow.
      // With a receipt at 10000, a time of 15000 passes and 15001 does not. An unreadable receipt
      // time skips the check.
      if (static_cast<__int128>(*time) > static_cast<__int128>(*receipt) + kMaxSourceLeadOverReceiptMs) {
        report(kAfterReceipt);
        entry.state.reset();
        return true;
      }
    }
  }

  std::optional<std::uint64_t> sequence = json_u64_digits(members[m_sequence]);
  if (is_book) {
    apply_snapshot(entry, row, members, *time, sequence);
  } else if (!apply_delta(entry, row, members, *time, sequence)) {
    return true;
  }
  if (!entry.state) return true;  // refused snapshot
  return cost_event(entry);
}

void replay::apply_snapshot(book_entry& entry, const json_value& row, const event_row& members, std::int64_t time,
                            std::optional<std::uint64_t> sequence) {
  auto bids = normalize_book_levels(members[m_bids], true);
  auto asks = normalize_book_levels(members[m_asks], false);
  // The flag must be the JSON value true. A refused snapshot also drops the book held before it.
  if (!bids || !asks || !members[m_snapshot].is_true()) {
    report_keyed(kInvalidSnapshot, key_);
    entry.state.reset();
    return;
  }
  // Building a new state discards the old levels, so nothing of the earlier book mixes with the
  // snapshot.
  book_state& state = entry.state.emplace();
  state.snapshot = &row;
  state.as_of = &row;
  state.time = time;
  state.bids = level_map::from_normalized(*bids, true);
  state.asks = level_map::from_normalized(*asks, false);
  state.fields = detail::read_cost_row_fields(row, source_stream_);
  state.fields.initial_snapshot_object_id = members[p_object_id];
  // Assigned even when empty: a snapshot without a number ends sequence checking until a delta
  // brings one.
  entry.sequence = sequence;
}

// The sequence is checked before the state, so a book without a state can still report a gap. The
// new number is stored only at the end; a refused delta leaves the recorded one as it was.
bool replay::apply_delta(book_entry& entry, const json_value& row, const event_row& members, std::int64_t time,
                         std::optional<std::uint64_t> sequence) {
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
    report_keyed(kDeltaBeforeSnapshot, key_);
    return false;
  }
  std::optional<decimal> price = read_decimal(members[m_price]);
  std::optional<decimal> size = read_decimal(members[m_size]);
  const auto unit = members[m_unit].if_string();
  // Zero passes for both price and size, since a zero size removes a level. Outcome tokens may
  // cost at most 1.
  if (!price || !size || price->is_negative() || size->is_negative() ||
      (unit != nullptr && *unit == "outcome_token" && *price > decimal::from_int(1))) {
    report(kInvalidDelta);
    entry.state.reset();
    return false;
  }
  const auto side = members[m_side].if_string();
  if (side == nullptr || (*side != "bid" && *side != "ask")) {
    report(kInvalidSide);
    entry.state.reset();
    return false;
  }
  book_state& state = *entry.state;
  level_map& levels = *side == "bid" ? state.bids : state.asks;
  if (size->is_zero()) {
    // Erasing an absent price changes nothing, yet the event still counts and moves the book's
    // time.
    levels.erase(*price);
  } else if (auto [it, added] = levels.emplace(*price, price_level{*price, *size}); !added) {
    // Only the size is replaced, so a level first written as 0.40 keeps that text when a delta
    // says 0.4.
    it->second.size = *size;
  }
  state.time = time;
  state.as_of = &row;
  // A delta without a number gets here only when none is recorded, so nothing is lost by skipping
  // it.
  if (sequence) entry.sequence = sequence;
  return true;
}

// Needs a state in the entry. The event is already applied, so the one that exceeds the budget
// still shows in the final books.
bool replay::cost_event(book_entry& entry) {
  book_state& state = *entry.state;
  std::uint64_t held = state.bids.size() + state.asks.size();
  // The sum stops at the largest value instead of wrapping, which would restart the budget. With
  // 2000 levels held, 2500 events reach exactly 5,000,000 and pass; the next one stops the run.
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
  // The highest price of either side is needed for the range check, and a book may have only one
  // side.
  if (!state.asks.empty() && (max_price == nullptr || state.asks.rbegin()->first > *max_price)) {
    max_price = &state.asks.rbegin()->first;
  }
  if (auto code = detail::book_refusal(best_bid, best_ask, max_price, state.fields.unit)) {
    std::string text;
    text.reserve(code->size() + 1 + key_.size());
    text += *code;
    text += ':';
    text += key_;
    events_.push_back(std::move(text));
    entry.state.reset();
    return true;
  }
  // The refusal check comes first, so a bad book is dropped even when the list is full. Each later
  // accepted event reports this again.
  if (results_.size() >= kOutputBudgetRows) {
    report(kOutputBudget);
    return true;
  }
  // A buy takes the cheapest asks first, a sell the highest bids. Either result is empty when the
  // levels cannot fill the size.
  std::optional<decimal> buy = walk_level_range(state.asks.begin(), state.asks.end(), size_, level_of);
  std::optional<decimal> sell = walk_level_range(state.bids.rbegin(), state.bids.rend(), size_, level_of);
  results_.push_back(
      detail::build_cost_row(state.fields, state.time, object_id_of(*state.as_of), size_, buy, sell));
  return true;
}

json_array replay::final_books() const {
  json_array out;
  for (const auto& [key, entry] : books_) {
    // Only books that still have a state count towards the limit.
    if (out.size() >= kMaxReturnedBooks) break;
    if (entry.state) out.push_back(book_state_row(*entry.state));
  }
  return out;
}

}  // namespace

std::string book_key(const json_value& row) {
  std::string out, scratch;
  write_book_key(event_row(row), out, scratch);
  return out;
}

json_array replay_order_book(const json_array& rows, const decimal& size, json_array& results,
                             std::vector<std::string>& quality_events) {
  replay r(size, results, quality_events);
  for (const json_value& row : rows) {
    // Stopping skips the remaining rows, but the books built so far are still returned.
    if (!r.handle(row)) break;
  }
  return r.final_books();
}

}  // namespace varnoke::analysis
