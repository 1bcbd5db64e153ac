// The main of every test program: the tests run sealed from what the machine runs.
#include <gtest/gtest.h>

#include "support/temp_dir.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  testing_support::SealFromMachine();
  return RUN_ALL_TESTS();
}
