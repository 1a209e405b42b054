// The test programs' entry: the process is prepared as the real programs prepare theirs.
#include <gtest/gtest.h>

#include "platform/system.h"

int main(int argc, char** argv) {
  platform::init_process();
  ::testing::InitGoogleTest(&argc, argv);
  platform::exit_process(RUN_ALL_TESTS());
}
