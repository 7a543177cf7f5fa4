// Main of the end-to-end tests: --przekod=PATH names the program to run and
// --runner=PATH what runs it (the wine script for the Windows build).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/run_tool.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::string program;
  std::string runner;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--przekod=", 10) == 0) program = argv[i] + 10;
    if (std::strncmp(argv[i], "--runner=", 9) == 0) runner = argv[i] + 9;
  }
  testutil::SetTool(program, runner);
  return RUN_ALL_TESTS();
}
