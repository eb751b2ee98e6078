// Test entry point: the whole test process runs with HOME in a fresh temporary folder, so no
// test can reach the real home folder, even one that forgets its own TempHome.
#include <gtest/gtest.h>

#include "support/temp_home.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  pavix::testing::TempHome process_home;
  return RUN_ALL_TESTS();
}
