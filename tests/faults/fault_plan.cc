// The fault plan: written and read back as text, asked by each wrapper
// whether its call fails, and the trace of the calls made.
#include "tests/faults/fault_plan.h"

#include <cstdlib>
#include <map>

namespace faults {

namespace {

// Check advances these counters and SetPlan resets them together, so call numbers are relative to
// the current run.
Plan plan;
std::vector<std::string> trace;
std::map<std::string, long> seen_of_kind;
long seen = 0;
long failed = 0;
long fired = 0;  // planned single faults that have fired

}  // namespace

const char kSavedText[] = "saved meanwhile by another program\r\n";

void SetPlan(const Plan& p) {
  plan = p;
  trace.clear();
  seen_of_kind.clear();
  seen = 0;
  failed = 0;
  fired = 0;
}

int Check(const char* kind, const std::string& detail, bool cleanup,
          int default_error) {
  // Both counts are taken before the increment and advance whether or not the call fails. With
  // "open:1:5" planned, the first open gets 0 and passes, and the second gets 1 and fails with 5.
  const long overall = seen++;
  const long of_kind = seen_of_kind[kind]++;
  int error = 0;
  // The first matching fault decides and later ones are ignored, so order in the plan matters.
  for (const Fault& f : plan.faults) {
    const bool hit = f.kind.empty()
                         ? f.nth == overall
                         : f.kind == kind && (f.nth == -1 || f.nth == of_kind);
    if (hit) {
      error = f.error != 0 ? f.error : default_error;
      // A fault on every call of a kind is the setting (a file system
      // without links, say); only a single fault starts the clean-up.
      if (f.nth != -1 && error != kSaveLands) ++fired;
      break;
    }
  }
  // A planned error takes precedence; this fills in only for clean-up calls that no fault matched.
  if (error == 0 && cleanup && plan.cleanup_fails && fired > 0) {
    error = default_error;
  }
  std::string line = std::string(kind) + (detail.empty() ? "" : " " + detail);
  // Returning here keeps a landing save out of the failed count.
  if (error == kSaveLands) {
    trace.push_back(line + " -> SAVE");
    return error;
  }
  if (error != 0) {
    ++failed;
    line += " -> FAILED " + std::to_string(error);
  }
  trace.push_back(line);
  return error;
}

const std::string& SaveAt() { return plan.save_at; }

void NoteSave(bool landed) {
  trace.push_back(landed ? "save landed" : "save refused");
}

const std::vector<std::string>& Trace() { return trace; }

long FailedCount() { return failed; }

std::string KindOf(const std::string& line) {
  // Without a space, find gives npos and the whole line is the kind.
  return line.substr(0, line.find(' '));
}

std::string Format(const Plan& p) {
  std::string text = p.cleanup_fails ? "cleanup" : "";
  for (const Fault& f : p.faults) {
    // Each fault brings its own leading separator, so without clean-up the text starts with ";",
    // as in ";open:1:5"; Parse drops the empty first part.
    text += ";" + f.kind + ":" + std::to_string(f.nth) + ":" +
            std::to_string(f.error);
  }
  if (!p.save_at.empty()) text += ";save=" + p.save_at;
  return text;
}

Plan Parse(const std::string& text) {
  Plan p;
  std::string::size_type start = 0;
  // The last part sets start to size() + 1, which ends the loop before compare could throw.
  while (start <= text.size()) {
    std::string::size_type end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    // Tested before splitting, since the path may itself contain ";" or ":".
    if (text.compare(start, 5, "save=") == 0) {
      p.save_at = text.substr(start + 5);
      break;
    }
    const std::string part = text.substr(start, end - start);
    const std::string::size_type a = part.find(':');
    const std::string::size_type b =
        a == std::string::npos ? a : part.find(':', a + 1);
    if (part == "cleanup") {
      p.cleanup_fails = true;
    } else if (b != std::string::npos) {
      Fault f;
      f.kind = part.substr(0, a);
      // strtol stops at the second colon, so the number needs no substring of its own.
      f.nth = std::strtol(part.c_str() + a + 1, nullptr, 10);
      f.error =
          static_cast<int>(std::strtol(part.c_str() + b + 1, nullptr, 10));
      p.faults.push_back(f);
    }
    start = end + 1;
  }
  return p;
}

}  // namespace faults
