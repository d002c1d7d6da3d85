#include <gtest/gtest.h>

#include "tests/guarded.h"

int main(int argc, char** argv) {
  guarded::InstallFaultReporter();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
