#include "core/messages.h"

#include <gtest/gtest.h>


using namespace core;

// The row's button pauses only while bytes come, and around a cut connection's resume: a
// Pause pressed while files are checked or swapped in would stop nothing.
TEST(InstallStateTest, PauseIsOfferedOnlyWhileBytesCome) {
  const struct {
    InstallState state;
    bool offered;
  } cases[] = {
      {InstallState::kWorking, false},    {InstallState::kChecking, false},
      {InstallState::kReusing, false},    {InstallState::kDownloading, true},
      {InstallState::kResuming, true},    {InstallState::kInstalling, false},
      {InstallState::kExtracting, false}, {InstallState::kCustomMedia, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OffersPause(c.state), c.offered) << static_cast<int>(c.state);
  }
}
