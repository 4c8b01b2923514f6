// The entry of the Windows test programs: GoogleTest with the thread in a COM apartment.
#include <gtest/gtest.h>

#include "platform/win/automation.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  velmora::win::EnsureComApartment();
  return RUN_ALL_TESTS();
}
