// The plan of which raw system calls fail, shared by the Linux and the
// Windows fault builds of the platform layer. The wrappers that stand in for
// the system's own calls (posix_faults.cc, win32_faults.cc) ask it before
// each call; it includes no OS header, so both builds use it.
#ifndef PRZEKOD_TESTS_FAULTS_FAULT_PLAN_H_
#define PRZEKOD_TESTS_FAULTS_FAULT_PLAN_H_

#include <string>
#include <vector>

namespace faults {

// One call to fail: the nth (from 0) of the calls of kind, or of all calls
// when kind is empty; every call of kind when nth is -1.
struct Fault {
  std::string kind;
  long nth = 0;
  int error = 0;  // errno or GetLastError value; 0 for the call's own default
};

// As a Fault's error: the call is not failed, but first another program
// saves the file at Plan::save_at the way editors do (the new text written
// beside it, then renamed over it), with kSavedText.
constexpr int kSaveLands = -1;
extern const char kSavedText[];

struct Plan {
  std::vector<Fault> faults;
  // Once a planned fault has fired, every later clean-up call (removing,
  // renaming back, closing, narrowing) fails too. A save landing is no
  // fault: it starts no clean-up failing.
  bool cleanup_fails = false;
  // Where a save lands: a path as the fault build's system takes it.
  std::string save_at;
};

// Starts a new run: the plan, and an empty trace.
void SetPlan(const Plan& plan);

// Called by a wrapper before the real call: records "kind detail" in the
// trace and returns the error to fail it with, or 0 to make the real call,
// or kSaveLands to land a save first and then make it.
int Check(const char* kind, const std::string& detail, bool cleanup,
          int default_error);

// The plan's save_at.
const std::string& SaveAt();

// Notes in the trace whether the save of a kSaveLands was made ("save
// landed", "save refused": a file open without leave to replace it cannot
// be replaced on Windows).
void NoteSave(bool landed);

// Every call checked since SetPlan, as "kind detail", with " -> FAILED n"
// appended where one was failed and " -> SAVE" where a save lands first.
const std::vector<std::string>& Trace();

// How many calls were failed since SetPlan.
long FailedCount();

// "kind" of a trace line (the part before the first space).
std::string KindOf(const std::string& line);

// A plan as text, for passing through an environment variable:
// "cleanup;kind:nth:error;kind:nth:error;save=PATH" (cleanup and save
// optional, kind may be empty, PATH last: it may hold any character).
std::string Format(const Plan& plan);
Plan Parse(const std::string& text);

}  // namespace faults

#endif  // PRZEKOD_TESTS_FAULTS_FAULT_PLAN_H_
