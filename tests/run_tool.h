// Running the built program, natively or under wine, in a directory.
#ifndef PRZEKOD_TESTS_RUN_TOOL_H_
#define PRZEKOD_TESTS_RUN_TOOL_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace testutil {

struct ToolRun {
  std::string out;    // standard output, as written
  int status = -1;    // exit status, or 128 + signal
  long peak_kib = 0;  // the child's own peak resident memory
  bool timed_out = false;
};

struct RunOptions {
  long file_size_limit = -1;  // RLIMIT_FSIZE in bytes, -1 for none
  int timeout_seconds = 300;  // then the child is killed and the test fails
  std::string stdout_file;    // standard output to this file, not a pipe
  bool as_nobody = false;     // run as the user and group nobody (from root)
  // With as_nobody, RLIMIT_NPROC once the child is nobody, -1 for none: 1
  // leaves the run no thread to start.
  long process_limit = -1;
  // RLIMIT_NOFILE, -1 for none; with one, the child has nothing open but
  // its standard input, output and error.
  long open_file_limit = -1;
  // The capacity of the output pipe in bytes (F_SETPIPE_SZ, a page at the
  // least), 0 for the system's: a run that writes more than that before
  // the test reads stops until it does.
  int pipe_size = 0;
  std::vector<std::string> environment;  // NAME=value, set for the child
  // A command the program is run under ("strace", its options), or none.
  std::vector<std::string> under;
};

// A Polish user's locale: the Linux build must not care, and wine runs the
// Windows one as a Polish Windows (ANSI code page 1250, console 852).
inline constexpr char kPolishLocale[] = "LANG=pl_PL.UTF-8";

// The program under test, and what runs it (say, a wine script) or "".
void SetTool(const std::string& program, const std::string& runner);
const std::string& ToolPath();
// What runs the program under test ("" for none).
const std::string& RunnerPath();

// One run of the program under test in dir with args (not counting its own
// path), standard input from /dev/null and no controlling terminal.
class ToolProcess {
 public:
  ToolProcess(const std::string& dir, const std::vector<std::string>& args,
              const RunOptions& options = {});
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // Reads standard output until it holds at least `lines` line ends.
  bool WaitForLines(int lines);
  // What has been read of it so far.
  const std::string& output() const { return run_.out; }
  void Signal(int sig);
  // Reads the rest of the output and waits for the end.
  ToolRun Finish();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int timeout_seconds_;
  ToolRun run_;
};

ToolRun RunTool(const std::string& dir, const std::vector<std::string>& args,
                const RunOptions& options = {});

// True when the program under test is the Windows build.
bool TestingWindowsBuild();

// The console's line end for the program under test applied to text written
// with \n.
std::string ConsoleText(const std::string& text);

}  // namespace testutil

#endif  // PRZEKOD_TESTS_RUN_TOOL_H_
