// Starting the program under test in a directory, with limits, and
// collecting its output and status.
#include "tests/run_tool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testutil {

namespace {

// Forks a child that runs a command line in a given directory and gathers its standard output
// through a pipe. SetTool fills the two strings shared here, and must come before the first
// ToolProcess, whose constructor forks. WaitForLines adds output to run_, Finish drains the rest,
// reaps the child and fills in status and peak memory, and the destructor kills a child not yet
// reaped. RunTool does all of it in one call.
std::string tool;
std::string runner;

}  // namespace

void SetTool(const std::string& program, const std::string& through) {
  tool = program;
  runner = through;
}

const std::string& ToolPath() { return tool; }

const std::string& RunnerPath() { return runner; }

// A runner is taken as the sign of a Windows build, so SetTool with "" means a native one.
bool TestingWindowsBuild() { return !runner.empty(); }

std::string ConsoleText(const std::string& text) {
  if (!TestingWindowsBuild()) return text;
  std::string crlf;
  for (char c : text) {
    // "a\nb" becomes "a\r\nb", so the text must come with bare \n.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

ToolProcess::ToolProcess(const std::string& dir,
                         const std::vector<std::string>& args,
                         const RunOptions& options)
    : timeout_seconds_(options.timeout_seconds) {
  if (tool.empty()) throw std::runtime_error("no --przekod=PATH given");
  // Outermost command first: under {"strace", "-f"} and a runner give strace -f runner tool args.
  std::vector<std::string> argv = options.under;
  if (!runner.empty()) argv.push_back(runner);
  argv.push_back(tool);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  // These point into argv's own strings, so argv must not change from here to the exec.
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);

  int pipe_fds[2];
  // Both ends close at the exec, but the copy dup2 makes as descriptor 1 lacks the flag and stays
  // open.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (options.pipe_size > 0 &&
      fcntl(pipe_fds[0], F_SETPIPE_SZ, options.pipe_size) < 0) {
    throw std::runtime_error("F_SETPIPE_SZ failed");
  }
  pid_ = fork();
  if (pid_ == 0) {
    setsid();  // no controlling terminal: the key wait returns at once
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    if (options.stdout_file.empty()) {
      dup2(pipe_fds[1], 1);
    } else {
      const int file =
          open(options.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(file, 1);
    }
    // The group goes first: once setuid has given up root, setgid would be refused.
    if (options.as_nobody && (setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(125);
    }
    // Lowered after the change of user, which would otherwise mark the
    // process over it and fail the exec.
    if (options.as_nobody && options.process_limit >= 0) {
      rlimit limit{static_cast<rlim_t>(options.process_limit),
                   static_cast<rlim_t>(options.process_limit)};
      if (setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(125);
    }
    for (const std::string& setting : options.environment) {
      // putenv keeps the pointer it is given, hence a copy that lives until the exec.
      putenv(strdup(setting.c_str()));
    }
    if (options.file_size_limit >= 0) {
      rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                   static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.open_file_limit >= 0) {
      // Counted from the three standard ones: nothing else inherited.
      close_range(3, ~0U, 0);
      // The limit is one above the highest descriptor allowed: 5 permits 0 to 4, two beyond the
      // standard three.
      rlimit limit{static_cast<rlim_t>(options.open_file_limit),
                   static_cast<rlim_t>(options.open_file_limit)};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
    }
    execvp(raw[0], raw.data());
    // Reached only when the exec fails; 125, 126 and 127 tell the failed setup steps apart in the
    // status.
    _exit(127);
  }
  // While the parent held a write end, read would never report the end of the output.
  close(pipe_fds[1]);
  out_ = pipe_fds[0];
}

ToolProcess::~ToolProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

bool ToolProcess::WaitForLines(int lines) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds_);
  // Counts from the start of the run, not from the last call, so output already read can satisfy
  // it at once.
  while (std::count(run_.out.begin(), run_.out.end(), '\n') < lines) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t got = read(out_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // 0 is the end of the output: fewer lines came than asked for.
    if (got <= 0) return false;
    run_.out.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

void ToolProcess::Signal(int sig) { kill(pid_, sig); }

ToolRun ToolProcess::Finish() {
  // To the end of the output (the usual end), or of the time.
  WaitForLines(1 << 30);
  int status = 0;
  rusage usage{};
  // Its own peak memory, from its own rusage: not the highest of all the
  // children this test process ever ran.
  for (int waited = 0;; ++waited) {
    // Polled, since a child may close its output and still run on; 300 seconds allow 30000 turns
    // of 10 ms.
    const pid_t done = wait4(pid_, &status, WNOHANG, &usage);
    if (done == pid_) break;
    if (waited >= timeout_seconds_ * 100) {
      kill(pid_, SIGKILL);
      wait4(pid_, &status, 0, &usage);
      run_.timed_out = true;
      ADD_FAILURE() << "the program ran past " << timeout_seconds_ << " s";
      break;
    }
    usleep(10000);
  }
  // Reaped: the destructor must not signal a number the system may have given to another process.
  pid_ = -1;
  run_.status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run_.peak_kib = usage.ru_maxrss;
  return run_;
}

ToolRun RunTool(const std::string& dir, const std::vector<std::string>& args,
                const RunOptions& options) {
  ToolProcess process(dir, args, options);
  return process.Finish();
}

}  // namespace testutil
