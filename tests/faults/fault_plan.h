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

struct Plan {
  std::vector<Fault> faults;
  // Once a planned fault has fired, every later clean-up call (removing,
  // renaming back, closing, narrowing) fails too.
  bool cleanup_fails = false;
};

// Starts a new run: the plan, and an empty trace.
void SetPlan(const Plan& plan);

// Called by a wrapper before the real call: records "kind detail" in the
// trace and returns the error to fail it with, or 0 to make the real call.
int Check(const char* kind, const std::string& detail, bool cleanup,
          int default_error);

// Every call checked since SetPlan, as "kind detail", with " -> FAILED n"
// appended where one was failed.
const std::vector<std::string>& Trace();

// How many calls were failed since SetPlan.
long FailedCount();

// "kind" of a trace line (the part before the first space).
std::string KindOf(const std::string& line);

// A plan as text, for passing through an environment variable:
// "cleanup;kind:nth:error;kind:nth:error" (cleanup optional, kind may be
// empty).
std::string Format(const Plan& plan);
Plan Parse(const std::string& text);

}  // namespace faults

#endif  // PRZEKOD_TESTS_FAULTS_FAULT_PLAN_H_
