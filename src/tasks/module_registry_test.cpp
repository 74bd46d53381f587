/*
 * Pins what other code reads from the module registry: the order of the ids, the shared kernel
 * version, the exact serialized form of the last descriptor, and a lookup that answers null for an
 * id it does not hold.
 */
#include "tasks/module_registry.h"

#include <gtest/gtest.h>

namespace varnoke {
namespace {

TEST(ModuleRegistry, TenDescriptorsInOrderOnlyComboAwaitingEvidence) {
  json_value list = module_registry();
  ASSERT_EQ(list.size(), 10u);
  const char* ids[] = {"economics", "prediction", "rewards", "perps",   "ethfi",
                       "xstocks",   "weather",    "history", "negrisk", "combo"};
  for (std::size_t i = 0; i < 10; ++i) {
    const json_value& d = list.at(i);
    EXPECT_EQ(d["id"].as_string(), ids[i]);
    EXPECT_EQ(d["version"].as_string(), kKernelVersion);
    // A sixth member, the status, is expected on combo alone; a stray status on another module
    // fails here.
    EXPECT_EQ(d.size(), i == 9 ? 6u : 5u) << ids[i];
  }
  EXPECT_EQ(to_compact_json(list.at(9)),
            "{\"en\":\"Combo RFQ\",\"id\":\"combo\",\"inputs\":\"Authenticated quote flow required\","
            "\"status\":\"awaiting_evidence\",\"version\":\"research-kernel-0.5.0\",\"zh\":\"Combo RFQ\"}");
  EXPECT_EQ(list.at(4)["zh"].as_string(), "ETHFI 账户证据");
}

TEST(ModuleRegistry, LookupIsExact) {
  EXPECT_EQ(find_module_descriptor("perps")["inputs"].as_string(), "funding");
  EXPECT_TRUE(find_module_descriptor("Perps").is_null());
  EXPECT_TRUE(find_module_descriptor("").is_null());
}

}  // namespace
}  // namespace varnoke
