/*
 * Holds the module descriptions as a compile-time table and turns its rows into JSON on request.
 * Both public functions build their objects through descriptor_json, so a module looks the same in
 * the full list and when looked up alone.
 */
#include "tasks/module_registry.h"

#include <array>

namespace varnoke {
namespace {

struct descriptor_row {
  std::string_view id;
  std::string_view en;
  std::string_view zh;
  std::string_view inputs;  // a display label, not the kinds preflight counts
  std::string_view status;  // empty: usable
};

// Row order is the order of the list callers get. The size is written out: an eleventh row would
// not compile, while a missing one would leave a row of empty texts.
constexpr std::array<descriptor_row, 10> kModules{{
    {"economics", "Fees & rewards evidence", "费用与奖励证据", "economic_evidence", ""},
    {"prediction", "Prediction comparison", "预测市场对照", "book / rule", ""},
    {"rewards", "Rewards & inventory", "奖励与库存", "reward / book", ""},
    {"perps", "Funding & basis", "资金费与基差", "funding", ""},
    {"ethfi", "ETHFI cash evidence", "ETHFI 账户证据", "cash_balance / cash_flow", ""},
    {"xstocks", "Tokenized equities", "代币化股票", "equity_quote", ""},
    {"weather", "Weather evaluation", "天气评估", "forecast_label", ""},
    {"history", "Order book replay", "历史盘口回放", "book / delta", ""},
    {"negrisk", "Outcome payoff matrix", "组合支付矩阵", "payoff", ""},
    {"combo", "Combo RFQ", "Combo RFQ", "Authenticated quote flow required", kAwaitingEvidence},
}};

json_value descriptor_json(const descriptor_row& row) {
  json_value d = json_value::object();
  d.set("id", row.id);
  d.set("en", row.en);
  d.set("zh", row.zh);
  d.set("inputs", row.inputs);
  d.set("version", kKernelVersion);
  // The key is left out for a usable module, so of the ten only combo carries a status.
  if (!row.status.empty()) d.set("status", row.status);
  return d;
}

}  // namespace

json_value module_registry() {
  json_value out = json_value::array();
  for (const auto& row : kModules) out.push_back(descriptor_json(row));
  return out;
}

json_value find_module_descriptor(std::string_view id) {
  for (const auto& row : kModules) {
    // The comparison respects case: "perps" is found and "Perps" gives null.
    if (row.id == id) return descriptor_json(row);
  }
  return nullptr;
}

}  // namespace varnoke
