/*
 * Checks platform::RunProcess with commands built by Helper around the CHILD_HELPER program: a
 * child's exit code comes back as the result, a command that cannot start gives
 * kCommandNotStarted, and a time-out gives kCommandTimedOut promptly and also ends the processes
 * the child started.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/fs.h"
#include "support/temp_dir.h"

namespace {

platform::SystemCommand Helper(const std::vector<std::string>& args) {
  return testing_support::BuiltProgram(CHILD_HELPER, args);
}

}  // namespace

TEST(RunProcess, ExitCodesNotStartedAndTimeOut) {
  EXPECT_EQ(platform::RunProcess(Helper({"exit", "3"}), 10000), 3);
  EXPECT_EQ(platform::RunProcess(Helper({"exit", "0"}), 10000), 0);
  EXPECT_EQ(
      platform::RunProcess({"C:\\nowhere\\missing-tool.exe -x", {"/nowhere/missing-tool"}}, 10000),
      platform::kCommandNotStarted);

  const auto start = std::chrono::steady_clock::now();
  // The 500 ms limit is far below the helper's 20000 argument, so only the time-out can end this
  // run; the 10 s bound shows RunProcess did not wait for the child.
  EXPECT_EQ(platform::RunProcess(Helper({"sleep", "20000"}), 500), platform::kCommandTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(RunProcess, TimeOutEndsTheChildAndWhatItStarted) {
  testing_support::TempDir dir;
  const std::string marker = dir.Join("alive.txt");
  platform::SystemCommand command = Helper({"touch", marker, "1500"});
  // On Linux the helper runs as a grandchild, behind a shell that waits for it.
  command.argv = {"sh", "-c", "\"$0\" touch \"$1\" 1500 & wait", CHILD_HELPER, marker};
  EXPECT_EQ(platform::RunProcess(command, 300), platform::kCommandTimedOut);
  // 2500 ms is past the helper's 1500 argument, so a grandchild that outlived the time-out would
  // have created the marker by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_FALSE(platform::PathExists(marker)) << "the child went on after its time-out";
}
