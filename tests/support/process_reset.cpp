/*
 * Connects ProcessState's Reset to GoogleTest, whose listener list owns the appended object and
 * calls it before each test's fixture is constructed, so even fixture constructors find fresh
 * state.
 */
#include "support/process_reset.h"

#include <gtest/gtest.h>

#include "platform/process_state.h"

namespace velmora::test {

namespace {

class ResetBeforeEachCase final : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { ResetProcessState(); }
};

}  // namespace

void ResetProcessState() {
  ProcessState::Get().Reset();
}

bool ResetProcessStateBeforeEachCase() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetBeforeEachCase);
  return true;
}

}  // namespace velmora::test
