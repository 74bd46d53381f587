/*
 * Small helpers write event rows as JSON text, and run() parses them, replays them and collects
 * the cost rows, the reported texts and the final books. A table of short row sequences covers the
 * refusal and recovery rules, and separate tests cover row contents, book identity and the two
 * budgets. The last test replays random deltas and compares the outcome with a slower procedure
 * that writes the whole book row out after every event.
 */
#include "analysis/order_book_replay.h"

#include <random>

#include "analysis/book_cost.h"
#include "analysis/book_levels.h"
#include "analysis/test_support.h"

namespace varnoke::analysis {
namespace {

using testing::D;
using testing::J;

// A fragment of members without braces, to be joined into a larger object.
constexpr const char* kIdentity =
    R"("venue":"poly","market_id":"m1","outcome":"Yes","unit":"outcome_token","quote_currency":"USD")";
// The key of any row made from kIdentity and provenance(). Its first element is the stream text, a
// JSON array of provider, source type and stream, escaped because it sits inside a string.
const std::string kKey = R"(["[\"poly\",\"book\",\"s1\"]","poly","m1","Yes","outcome_token","USD"])";

std::string provenance(const std::string& object_id) {
  return R"("_provenance":{"provider":"poly","source_type":"book","stream":"s1","object_id":")" + object_id + "\"}";
}

// The side arguments are raw JSON, so a test can pass null for a side. `extra` follows the last
// member and must therefore begin with a comma. The object id is "b" and the time, which lets a
// test see which row a result came from.
std::string book(std::int64_t ts, const std::string& bids, const std::string& asks, const std::string& extra = "") {
  return R"({"kind":"book","snapshot":true,)" + std::string(kIdentity) + ",\"ts_ms\":" + std::to_string(ts) +
         ",\"bids\":" + bids + ",\"asks\":" + asks + "," + provenance("b" + std::to_string(ts)) + extra + "}";
}

// Price and size are put in quotes, so they reach the replay as decimal texts and can also be
// unreadable ones such as abc. Object ids start with "d" here.
std::string delta(std::int64_t ts, const char* side, const char* price, const char* size,
                  const std::string& extra = "") {
  return R"({"kind":"delta",)" + std::string(kIdentity) + ",\"ts_ms\":" + std::to_string(ts) + ",\"side\":\"" +
         side + "\",\"price\":\"" + price + "\",\"size\":\"" + size + "\"," + provenance("d" + std::to_string(ts)) +
         extra + "}";
}

// A book row whose "snapshot" member holds the given JSON text.
std::string book_with_flag(std::int64_t ts, const char* flag) {
  // The flag goes in unquoted; a caller that wants the string "true" and not the boolean must
  // bring its own quotes.
  return R"({"kind":"book","snapshot":)" + std::string(flag) + "," + kIdentity + ",\"ts_ms\":" + std::to_string(ts) +
         R"(,"bids":[],"asks":[],)" + provenance("b" + std::to_string(ts)) + "}";
}

// The best bid 0.40 and best ask 0.45 leave a gap, so the deltas that bid 0.41 do not cross the
// book.
const std::string kBids = R"([["0.40","100"]])";
const std::string kAsks = R"([["0.45","100"]])";

struct replay_run {
  json_array results;
  std::vector<std::string> events;
  json_array books;
};

replay_run run(const std::vector<std::string>& rows, const char* size = "10") {
  json_array input;
  for (const auto& row : rows) input.push_back(J(row));
  replay_run out;
  // The input rows must live until this call returns, because the replay keeps pointers to them
  // while it runs.
  out.books = replay_order_book(input, D(size), out.results, out.events);
  return out;
}

TEST(BookKey, SixMembersWithTheStreamAsText) {
  EXPECT_EQ(book_key(J(book(1, "[]", "[]"))), kKey);
  // The key is built without any check of the members: an empty object still gives six elements,
  // with "unscoped" in the place of the stream.
  EXPECT_EQ(book_key(J("{}")), R"(["[null,null,\"unscoped\"]",null,null,null,null,null])");
}

// One replay from start to end. result_rows counts the events that were accepted and priced, and
// the event list must match in full, order included.
struct story {
  const char* name;
  std::vector<std::string> rows;
  std::size_t result_rows;
  std::vector<std::string> events;  // in the order reported
};

TEST(ReplayOrderBook, SequenceAndTimeStories) {
  // Starts with a comma, since it is passed as `extra`.
  const std::string seq = ",\"sequence\":";
  // In the gap story, 5 and 6 are accepted and 8 is refused, which drops the state but leaves 6
  // recorded. Number 7 then passes the sequence check and fails only for want of a state. The
  // snapshot without a number clears the record, so the last delta needs none: four rows in all.
  // In the receipt story, the delta after the refused one has an unreadable receipt time, which is
  // ignored, so it fails for the missing state alone.
  const story stories[] = {
      {"delta before snapshot, then after",
       {delta(1, "bid", "0.41", "5"), book(2, kBids, kAsks), delta(3, "bid", "0.41", "5")},
       2,
       {"delta_before_snapshot:" + kKey}},
      {"sequence gap, stale continuation, fresh snapshot",
       {book(1, kBids, kAsks, seq + "5"), delta(2, "bid", "0.41", "5", seq + "6"),
        delta(3, "bid", "0.41", "6", seq + "8"), delta(4, "bid", "0.41", "7", seq + "7"), book(5, kBids, kAsks),
        delta(6, "bid", "0.39", "1")},
       4,
       {"sequence_gap_or_duplicate; fresh snapshot required", "delta_before_snapshot:" + kKey}},
      {"missing sequence after a recorded one",
       {book(1, kBids, kAsks, seq + "5"), delta(2, "bid", "0.41", "5"), delta(3, "bid", "0.41", "5", seq + "6")},
       1,
       {"missing_delta_sequence; fresh snapshot required", "delta_before_snapshot:" + kKey}},
      {"a duplicate sequence is a gap",
       {book(1, kBids, kAsks, seq + "5"), delta(2, "bid", "0.41", "5", seq + "5")},
       1,
       {"sequence_gap_or_duplicate; fresh snapshot required"}},
      {"the largest sequence accepts nothing",
       {book(1, kBids, kAsks, seq + "18446744073709551615"), delta(2, "bid", "0.41", "5", seq + "0")},
       1,
       {"sequence_gap_or_duplicate; fresh snapshot required"}},
      {"non-integer sequences count as none",
       {book(1, kBids, kAsks), delta(2, "bid", "0.41", "5", seq + "6.0"), delta(3, "bid", "0.41", "5", seq + "-1"),
        delta(4, "bid", "0.41", "5", ",\"sequence\":\"9\""), delta(5, "bid", "0.41", "5", seq + "18446744073709551616")},
       5,
       {}},
      {"delta without sequence on a book that never had one",
       {book(1, kBids, kAsks), delta(2, "ask", "0.46", "5")},
       2,
       {}},
      {"equal times pass, an earlier one reverses, a later snapshot recovers",
       {book(1000, kBids, kAsks), delta(1000, "bid", "0.41", "5"), delta(999, "bid", "0.41", "6"),
        delta(1001, "bid", "0.41", "6"), book(2000, kBids, kAsks)},
       3,
       {"time_reversal:" + kKey, "delta_before_snapshot:" + kKey}},
      {"a snapshot older than an event seen earlier",
       {book(1000, kBids, kAsks), delta(3000, "bid", "0.41", "5"), book(2000, kBids, kAsks)},
       2,
       {"time_reversal:" + kKey}},
      {"receipt lead of 5000 ms passes, 5001 does not",
       {book(15000, kBids, kAsks, ",\"x\":1"),
        R"({"kind":"delta",)" + std::string(kIdentity) +
            R"(,"ts_ms":15000,"side":"bid","price":"0.41","size":"1","_provenance":{"provider":"poly","source_type":"book","stream":"s1","received_at":"1970-01-01T00:00:10Z"}})",
        R"({"kind":"delta",)" + std::string(kIdentity) +
            R"(,"ts_ms":15001,"side":"bid","price":"0.41","size":"2","_provenance":{"provider":"poly","source_type":"book","stream":"s1","received_at":"1970-01-01 00:00:10Z"}})",
        R"({"kind":"delta",)" + std::string(kIdentity) +
            R"(,"ts_ms":15002,"side":"bid","price":"0.41","size":"2","_provenance":{"provider":"poly","source_type":"book","stream":"s1","received_at":"not a time"}})"},
       2,
       {"source_time_after_receipt; fresh snapshot required", "delta_before_snapshot:" + kKey}},
      {"a negative ts_ms does not fall back",
       {R"({"kind":"book","snapshot":true,)" + std::string(kIdentity) +
        R"(,"ts_ms":-1,"source_time_ms":5,"bids":[],"asks":[]})"},
       0,
       {"source_time_missing_or_negative"}},
      {"source_time_ms stands in for a missing ts_ms",
       {R"({"kind":"book","snapshot":true,)" + std::string(kIdentity) + R"(,"source_time_ms":5,"bids":[],"asks":[]})"},
       1,
       {}},
      {"identity or unit missing, other kinds and non-objects passed over",
       {R"({"kind":"book","snapshot":true,"venue":"poly","market_id":"m1","unit":"","ts_ms":1,"bids":[],"asks":[]})",
        R"({"kind":"delta","venue":"poly","market_id":5,"unit":"u","ts_ms":1})", R"({"kind":"Book"})", "[1]",
        R"({"kind":"rule","venue":"poly"})"},
       0,
       {"book_identity_or_unit_missing", "book_identity_or_unit_missing"}},
      {"invalid snapshots",
       {book(1, kBids, kAsks), book_with_flag(2, "false"), delta(3, "bid", "0.41", "5"),
        book(4, R"([["0.4","1"],["0.40","2"]])", kAsks), book(5, kBids, "null"),
        book_with_flag(6, "\"true\""), book_with_flag(7, "null")},
       1,
       {"invalid_initial_snapshot:" + kKey, "delta_before_snapshot:" + kKey, "invalid_initial_snapshot:" + kKey,
        "invalid_initial_snapshot:" + kKey, "invalid_initial_snapshot:" + kKey, "invalid_initial_snapshot:" + kKey}},
      {"bad delta side, price or size",
       {book(1, kBids, kAsks), delta(2, "BID", "0.41", "5"), book(3, kBids, kAsks), delta(4, "bid", "1.01", "5"),
        book(5, kBids, kAsks), delta(6, "bid", "0.41", "-1"), book(7, kBids, kAsks), delta(8, "bid", "abc", "1")},
       4,
       {"invalid_delta_side; fresh snapshot required", "invalid_delta_price_or_size; fresh snapshot required",
        "invalid_delta_price_or_size; fresh snapshot required",
        "invalid_delta_price_or_size; fresh snapshot required"}},
      {"a crossing delta drops the state",
       {book(1, kBids, kAsks), delta(2, "bid", "0.45", "5"), delta(3, "bid", "0.30", "5")},
       1,
       {"crossed_book:" + kKey, "delta_before_snapshot:" + kKey}},
      {"a binary price above 1 in a snapshot",
       {book(1, kBids, R"([["1.5","1"]])")},
       0,
       {"binary_price_out_of_range:" + kKey}},
  };
  for (const auto& s : stories) {
    // Each story gets a fresh replay, so no time or sequence number carries over from the one
    // before.
    replay_run r = run(s.rows);
    EXPECT_EQ(r.results.size(), s.result_rows) << s.name;
    EXPECT_EQ(r.events, s.events) << s.name;
  }
}

TEST(ReplayOrderBook, UnverifiedUnitNeverYieldsARow) {
  // With no outcome, currency or provenance, the key below holds nulls and the unscoped stream.
  std::string id = R"("venue":"hl","market_id":"BTC","unit":"unverified_contract_unit")";
  const std::string key = R"(["[null,null,\"unscoped\"]","hl","BTC",null,"unverified_contract_unit",null])";
  // Both snapshots are well formed and are refused only at the pricing step. That drops the state,
  // so the delta between them finds no book.
  json_array rows{J(R"({"kind":"book","snapshot":true,)" + id + R"(,"ts_ms":1,"bids":[["1","2"]],"asks":[]})"),
                  J(R"({"kind":"delta",)" + id + R"(,"ts_ms":2,"side":"bid","price":"1","size":"3"})"),
                  J(R"({"kind":"book","snapshot":true,)" + id + R"(,"ts_ms":3,"bids":[["1","2"]],"asks":[]})")};
  json_array results;
  std::vector<std::string> events;
  json_array books = replay_order_book(rows, D("1"), results, events);
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(books.empty());
  EXPECT_EQ(events, (std::vector<std::string>{"unverified_unit:" + key, "delta_before_snapshot:" + key,
                                              "unverified_unit:" + key}));
}

TEST(ReplayOrderBook, ZeroSizeDeltaAtAnAbsentPriceStillMovesTheBook) {
  // The book has no ask at 0.99, so there is nothing to remove.
  replay_run r = run({book(1, kBids, kAsks), delta(7, "ask", "0.99", "0")});
  ASSERT_EQ(r.results.size(), 2u);
  EXPECT_EQ(testing::compact(r.results[1]["ts_ms"]), "7");
  // The cost row names the delta as its source, while the snapshot id still points to the row that
  // started the book.
  EXPECT_EQ(testing::compact(r.results[1]["source_object_id"]), "\"d7\"");
  EXPECT_EQ(testing::compact(r.results[1]["initial_snapshot_object_id"]), "\"b1\"");
  ASSERT_EQ(r.books.size(), 1u);
  EXPECT_EQ(testing::compact(r.books[0]["asks"]), R"([["0.45","100"]])");
}

TEST(ReplayOrderBook, FinalBookRowKeepsSnapshotMembersAndPriceTexts) {
  // The delta at 0.4 resizes the level 0.40, 0.35 is added, 0.3 with size zero removes 0.30, and
  // 0.500 resizes the ask 0.50. Prices match by value, and the text first seen is kept.
  replay_run r = run({book(1, R"([["0.40","100"],["0.30","5"]])", R"([["0.50","7"]])", ",\"source_time_ms\":1"),
                      delta(2, "bid", "0.4", "60"), delta(3, "bid", "0.35", "1"), delta(4, "bid", "0.3", "0"),
                      delta(5, "ask", "0.500", "9")});
  ASSERT_EQ(r.books.size(), 1u);
  // Both sides are written in ascending price order. ts_ms follows the last delta, while
  // source_time_ms stays at the snapshot's 1.
  EXPECT_EQ(testing::compact(r.books[0]),
            R"({"_as_of_object_id":"d5","_initial_snapshot_object_id":"b1",)"
            R"("_provenance":{"object_id":"b1","provider":"poly","source_type":"book","stream":"s1"},)"
            R"("asks":[["0.50","9"]],"bids":[["0.35","1"],["0.40","60"]],"kind":"book","market_id":"m1",)"
            R"("outcome":"Yes","quote_currency":"USD","snapshot":true,"source_time_ms":1,"ts_ms":5,)"
            R"("unit":"outcome_token","venue":"poly"})");
  // The last cost row prices the same book: sell 10 at 0.40; 9 asks are too few.
  EXPECT_EQ(testing::compact(r.results.back()["sell_proceeds"]), "\"4.00\"");
  EXPECT_EQ(testing::compact(r.results.back()["buy_cost"]), "null");
}

TEST(ReplayOrderBook, StreamsAreBooksAndAtMost200Return) {
  std::vector<std::string> rows;
  for (int i = 0; i < 201; ++i) {
    char stream[16];
    // Padding to three digits makes the byte order of the keys equal to the numeric order, so s200
    // is the one left out.
    std::snprintf(stream, sizeof stream, "s%03d", i);
    rows.push_back(R"({"kind":"book","snapshot":true,)" + std::string(kIdentity) + R"(,"ts_ms":1,"stream_id":")" +
                   stream + R"(","bids":[],"asks":[]})");
  }
  replay_run r = run(rows);
  // The limit of 200 applies to the returned books only; every snapshot is still priced, even with
  // both sides empty.
  EXPECT_EQ(r.results.size(), 201u);
  ASSERT_EQ(r.books.size(), 200u);
  EXPECT_EQ(testing::compact(r.books.front()["stream_id"]), "\"s000\"");
  EXPECT_EQ(testing::compact(r.books.back()["stream_id"]), "\"s199\"");
}

TEST(ReplayOrderBook, ConsecutiveRowsShareABookOnlyWhenTheirKeysAreEqual) {
  // Rows that follow each other with identities that differ in type only, or
  // that differ in members but give the same key.
  const std::string id = R"("venue":"v","market_id":"m","unit":"usd",)";
  const std::string levels = R"("bids":[["0.40","1"]],"asks":[["0.45","1"]])";
  const std::string change = R"("side":"bid","price":"0.41","size":"1")";
  // Row 2 has the number 1 where row 1 has the text "1", so it belongs to another book and finds
  // no state. Row 3 returns to the first book. Rows 4 to 6 share one key: a missing outcome and a
  // null one both print as null, and stream_id "s" gives the same stream text as a provenance
  // stream "s". All but row 2 are priced.
  replay_run r = run({
      R"({"kind":"book","snapshot":true,)" + id + R"("outcome":"1","ts_ms":1,)" + levels + "}",
      R"({"kind":"delta",)" + id + R"("outcome":1,"ts_ms":2,)" + change + "}",
      R"({"kind":"delta",)" + id + R"("outcome":"1","ts_ms":3,)" + change + "}",
      R"({"kind":"book","snapshot":true,)" + id + R"("ts_ms":4,"_provenance":{"stream":"s"},)" + levels + "}",
      R"({"kind":"delta",)" + id + R"("outcome":null,"ts_ms":5,"_provenance":{"stream":"s"},)" + change + "}",
      R"({"kind":"delta",)" + id + R"("stream_id":"s","ts_ms":6,)" + change + "}",
  });
  EXPECT_EQ(r.results.size(), 5u);
  EXPECT_EQ(r.events,
            std::vector<std::string>{R"(delta_before_snapshot:["[null,null,\"unscoped\"]","v","m",1,"usd",null])"});
  ASSERT_EQ(r.books.size(), 2u);
  // The stream text with "s" sorts before the one with "unscoped", so the book started second
  // comes first.
  EXPECT_EQ(testing::compact(r.books[0]["ts_ms"]), "6");
  EXPECT_EQ(testing::compact(r.books[1]["ts_ms"]), "3");
}

// Writes `count` levels of size 1 at whole-number prices that rise by one: a start of 1 gives
// 1.00, 2.00 and so on.
std::string deep_levels(int count, int first_cent) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i) out += ',';
    out += "[\"" + std::to_string(first_cent + i) + ".00\",\"1\"]";
  }
  return out + "]";
}

TEST(ReplayOrderBook, WorkBudgetStopsAtThe2501stEvent) {
  // 1,000 + 1,000 levels throughout (unit "usd", so prices above 1 are fine).
  std::string id = R"("venue":"v","market_id":"m","unit":"usd")";
  // Bids run from 1.00 to 1000.00 and asks from 2001.00 to 3000.00, so the two sides never cross.
  json_array rows{J(R"({"kind":"book","snapshot":true,)" + id + R"(,"ts_ms":1,"bids":)" + deep_levels(1000, 1) +
                    R"(,"asks":)" + deep_levels(1000, 2001) + "}")};
  // Each delta only resizes the bid at 1.00, so 2000 levels are held after every event. The
  // snapshot and 2499 deltas use up exactly 5,000,000, and the last delta goes over.
  for (int i = 2; i <= 2501; ++i) {
    rows.push_back(J(R"({"kind":"delta",)" + id + R"(,"ts_ms":)" + std::to_string(i) +
                     R"(,"side":"bid","price":"1.00","size":")" + std::to_string(i) + "\"}"));
  }
  // Its time of 0 would be reported as a reversal if it were read, so the single expected event
  // proves that the replay stopped before it.
  rows.push_back(J(R"({"kind":"delta",)" + id + R"(,"ts_ms":0,"side":"bid","price":"1","size":"1"})"));
  json_array results;
  std::vector<std::string> events;
  json_array books = replay_order_book(rows, D("1"), results, events);
  EXPECT_EQ(results.size(), 2500u);
  EXPECT_EQ(events, std::vector<std::string>{"replay_work_budget_exceeded; remaining events were not replayed"});
  ASSERT_EQ(books.size(), 1u);
  EXPECT_EQ(testing::compact(books[0]["ts_ms"]), "2501");  // the stopping event still changed the book
}

TEST(ReplayOrderBook, OutputBudgetKeeps10000Rows) {
  std::string id = R"("venue":"v","market_id":"m","unit":"usd")";
  // Starting empty keeps the book at one level at most, so the run stays far below the work budget
  // and only the output limit is met.
  json_array rows{J(R"({"kind":"book","snapshot":true,)" + id + R"(,"ts_ms":1,"bids":[],"asks":[]})")};
  // The snapshot and 10000 deltas make 10001 accepted events, one more than the list takes.
  for (int i = 2; i <= 10001; ++i) {
    rows.push_back(J(R"({"kind":"delta",)" + id + R"(,"ts_ms":)" + std::to_string(i) +
                     R"(,"side":"bid","price":"1","size":")" + std::to_string(i) + "\"}"));
  }
  // This market has no snapshot, so the row adds an event of another kind after the limit was
  // reached.
  rows.push_back(J(R"({"kind":"delta","venue":"v","market_id":"other","unit":"usd","ts_ms":1,"side":"bid","price":"1","size":"1"})"));
  json_array results;
  std::vector<std::string> events;
  json_array books = replay_order_book(rows, D("1"), results, events);
  EXPECT_EQ(results.size(), 10000u);
  // Later events still update the book and report their own events.
  EXPECT_EQ(events.front(), "output_budget_10000_rows; additional results omitted");
  EXPECT_EQ(events.back(), R"(delta_before_snapshot:["[null,null,\"unscoped\"]","v","other",null,"usd",null])");
  EXPECT_EQ(testing::distinct(events).size(), 2u);
  ASSERT_EQ(books.size(), 1u);
  // The size comes from the last delta, the one whose cost row was left out.
  EXPECT_EQ(testing::compact(books[0]["bids"]), R"([["1","10001"]])");
}

// The replay costs its level maps directly; the literal procedure writes the
// book row out and calls walk_book_cost on it. Both must give the same rows
// and events for any sequence of deltas.
TEST(ReplayOrderBook, MatchesTheLiteralProcedureOnRandomDeltas) {
  // A fixed seed keeps the generated rows the same from run to run, so a failing round can be
  // repeated.
  std::mt19937 rng(7);
  // Some values appear in two spellings, such as 0.2 and 0.20, so that deltas meet levels stored
  // under another text. None exceeds 1, which outcome tokens require.
  const char* prices[] = {"0.10", "0.2", "0.20", "0.35", "0.4", "0.455", "0.5", "0.50", "0.61", "0.7", "0.9", "1"};
  // The zero makes some deltas remove a level.
  const char* sizes[] = {"0", "1", "2.5", "10", "0.001", "100", "7.25"};
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> rows;
    for (int i = 1; i <= 300; ++i) {
      // Every round opens with a snapshot. Later ones come about once in 60 rows and bring the
      // book back after a crossing delta has dropped it.
      if (rng() % 60 == 0 || i == 1) {
        rows.push_back(book(i, R"([["0.10","50"],["0.2","5"]])", R"([["0.9","40"],["1","3"]])",
                            ",\"fee_model\":\"flat_bps\",\"fees_bps\":\"12.5\""));
      } else {
        rows.push_back(delta(i, rng() % 2 ? "bid" : "ask", prices[rng() % 12], sizes[rng() % 7]));
      }
    }
    // On a fresh snapshot a sale of 3.5 fits into the bid of 5 at 0.2, while a sale of 20 takes
    // those 5 and 15 more at 0.10, so both one-level and multi-level walks occur.
    const char* size = round % 2 ? "20" : "3.5";
    replay_run fast = run(rows, size);

    // Literal procedure for this one book (times grow, no sequences).
    json_array expected_rows;
    std::vector<std::string> expected_events;
    std::optional<json_value> state_row;
    level_map bids, asks;
    for (const auto& text : rows) {
      json_value row = J(text);
      if (row["kind"].as_string() == "book") {
        state_row = row;
        // A snapshot replaces the whole book, so levels of the earlier one must go first.
        bids.clear();
        asks.clear();
        auto bid_levels = normalize_book_levels(row["bids"], true);
        auto ask_levels = normalize_book_levels(row["asks"], false);
        for (const auto& l : bid_levels.value()) bids.emplace(l.price, l);
        for (const auto& l : ask_levels.value()) asks.emplace(l.price, l);
        state_row->set("_initial_snapshot_object_id", row["_provenance"]["object_id"]);
      } else if (!state_row) {
        // Nothing is priced for such a row, and the loop moves on without touching the levels.
        expected_events.push_back("delta_before_snapshot:" + kKey);
        continue;
      } else {
        level_map& side = row["side"].as_string() == "bid" ? bids : asks;
        decimal price = read_decimal(row["price"]).value();
        decimal amount = read_decimal(row["size"]).value();
        if (amount.is_zero()) {
          side.erase(price);
        } else if (auto it = side.find(price); it != side.end()) {
          // As in the replay, the stored price text stays and only the size changes.
          it->second.size = amount;
        } else {
          side.emplace(price, price_level{price, amount});
        }
      }
      // These members are rewritten after snapshots as well as deltas, because the cost is
      // computed from this row alone.
      state_row->set("ts_ms", row["ts_ms"]);
      state_row->set("bids", format_levels(bids));
      state_row->set("asks", format_levels(asks));
      state_row->set("_as_of_object_id", row["_provenance"]["object_id"]);
      auto cost = walk_book_cost(*state_row, D(size));
      if (cost) {
        expected_rows.push_back(*cost);
      } else {
        expected_events.push_back(cost.error() + ":" + kKey);
        // The level maps keep their old contents here, which does no harm: without a state row,
        // they are not used again until the next snapshot clears them.
        state_row.reset();
      }
    }
    // Comparing the printed JSON checks the spelling of each decimal too, not just its value.
    EXPECT_EQ(testing::compact(fast.results), testing::compact(expected_rows)) << "round " << round;
    EXPECT_EQ(fast.events, expected_events) << "round " << round;
  }
}

}  // namespace
}  // namespace varnoke::analysis
