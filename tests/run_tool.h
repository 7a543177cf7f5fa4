// Running the built program, natively or under wine, in a directory.
#ifndef PRZEKOD_TESTS_RUN_TOOL_H_
#define PRZEKOD_TESTS_RUN_TOOL_H_

#include <string>
#include <vector>

namespace testutil {

struct ToolRun {
  std::string out;  // standard output, as written
  int status = -1;  // exit status, or 128 + signal
};

struct RunOptions {
  long file_size_limit = -1;  // RLIMIT_FSIZE in bytes, -1 for none
};

// The program under test, and what runs it (say, a wine script) or "".
void SetTool(const std::string& program, const std::string& runner);
const std::string& ToolPath();

// Runs the program under test in dir with args (not counting its own path),
// standard input from /dev/null and no controlling terminal.
ToolRun RunTool(const std::string& dir, const std::vector<std::string>& args,
                const RunOptions& options = {});

// True when the program under test is the Windows build.
bool TestingWindowsBuild();

// The console's line end for the program under test applied to text written
// with \n.
std::string ConsoleText(const std::string& text);

}  // namespace testutil

#endif  // PRZEKOD_TESTS_RUN_TOOL_H_
