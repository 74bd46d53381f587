// Test helper: a gtest fixture base whose suite shares one identity stand-in,
// started before the suite's first test and stopped after its last.
#pragma once

#include <gtest/gtest.h>

#include "identity/stand_in.h"

namespace varnoke::testing {

template <class Suite>
class stand_in_suite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service = new identity_stand_in();
    service->start();
  }
  static void TearDownTestSuite() {
    delete service;
    service = nullptr;
  }
  static inline identity_stand_in* service = nullptr;
};

}  // namespace varnoke::testing
