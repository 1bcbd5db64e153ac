#include "core/messages.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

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

// The program's end waits for its workers, bounded: one still at work is told, not waited
// for forever, and one that ends is no longer counted.
TEST(WorkersTest, TheEndWaitsForEveryWorkerBounded) {
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  ASSERT_TRUE(StartWorker([&] {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return release; });
  }));
  EXPECT_FALSE(WaitForWorkers(std::chrono::milliseconds(50)));
  EXPECT_EQ(RunningWorkers(), 1);
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
  EXPECT_TRUE(WaitForWorkers(std::chrono::seconds(10)));
  EXPECT_EQ(RunningWorkers(), 0);
}
