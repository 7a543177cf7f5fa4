// What a file may look like after a run in which system calls failed, and
// what the console must then say: the checks shared by the Linux and the
// Windows sweeps beneath the platform seam. The calls of the run are those
// SetTrace was given (fault_plan.h's trace lines).
#include "tests/faults/outcome.h"

#include <gtest/gtest.h>

#include "platform/hidden_name.h"
#include "tests/test_util.h"

namespace faults {

namespace {

std::vector<std::string> trace;

}  // namespace

void SetTrace(const std::vector<std::string>& lines) { trace = lines; }
const std::vector<std::string>& RunTrace() { return trace; }

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

extern const char kTempLeft[];
const char kTempLeft[] = "\tUWAGA: nie mozna usunac pliku tymczasowego \"";
extern const char kLeftAsItWas[];
const char kLeftAsItWas[] =
    "\tplik pozostal bez zmian - nie ma w nim nic do zamiany";
extern const char kWorkDirLeft[];
const char kWorkDirLeft[] =
    "\tUWAGA: nie mozna usunac katalogu plikow tymczasowych \"";
extern const char kNameLost[];
const char kNameLost[] =
    "\tBLAD: nie mozna przywrocic pliku - poprzednia zawartosc jest w \"";

std::vector<std::string> TakeTemporaries(Files* files) {
  std::vector<std::string> found;
  for (auto it = files->begin(); it != files->end();) {
    if (testutil::IsProgramsHidden(it->first)) {
      found.push_back(it->first);
      it = files->erase(it);
    } else {
      ++it;
    }
  }
  return found;
}

// True when the trace shows name removed by a call that did not fail.
bool Removed(const std::string& name) {
  for (const std::string& line : RunTrace()) {
    for (const char* kind : {"unlinkat ", "DeleteFileW "}) {
      if (line == kind + name) return true;
    }
  }
  return false;
}

// True when the trace shows a rename of "from to" that failed.
bool RenameFailed(const std::string& from_to) {
  for (const std::string& line : RunTrace()) {
    for (const char* kind : {"renameat ", "renameat2 ", "MoveFileExW "}) {
      if (line.rfind(kind + from_to + " ", 0) == 0 && Has(line, "-> FAILED")) {
        return true;
      }
    }
  }
  return false;
}

// True when the trace shows a removal of name that failed.
bool RemovalFailed(const std::string& name) {
  for (const std::string& line : RunTrace()) {
    for (const char* kind : {"unlinkat ", "DeleteFileW "}) {
      if (line.rfind(kind + name + " -> FAILED", 0) == 0) return true;
    }
  }
  return false;
}

const char kEarlierLeft[] =
    "\tUWAGA: nie mozna usunac poprzedniej kopii zapasowej \"";
const char kAsideKept[] = "\tUWAGA: poprzednia kopia zapasowa jest w \"";

bool EarlierBackupKeptAside(const FileCase& f, const std::string& said,
                            Files* after) {
  for (auto it = after->begin(); it != after->end(); ++it) {
    platform::Leftover leftover;
    if (platform::ParseHiddenName(it->first, &leftover) &&
        leftover.kind == platform::LeftoverKind::kSetAside &&
        leftover.name == f.name && it->second == "stale" &&
        Has(said, kAsideKept) && Has(said, it->first + "\"!\n")) {
      after->erase(it);
      return true;
    }
  }
  return false;
}

// What one file may look like after a run in which calls failed, with the
// console saying the matching thing: the original at the name, or (said so)
// at the backup; the converted text at the name only with the original at
// the backup and "zamienilem" said; an earlier backup kept unless the swap
// went through (or the trace shows it removed to make room for it).
void CheckFile(const FileCase& f, const std::string& said, Files* after,
               const std::string& where) {
  const std::string converted =
      testutil::ConvertedText(f.content, f.from, f.to);
  const bool at_name = after->count(f.name) != 0;
  const std::string now = at_name ? (*after)[f.name] : "";
  const bool has_backup = after->count(f.backup) != 0;
  const std::string backup = has_backup ? (*after)[f.backup] : "";
  const bool replaced = Has(said, "\tzamienilem ");
  const bool failed = Has(said, "\tBLAD: ");
  EXPECT_FALSE(replaced && failed) << where;
  if (!at_name) {
    // Only where the original could not be renamed back either.
    EXPECT_TRUE(RenameFailed(f.backup + " " + f.name)) << where;
    EXPECT_TRUE(Has(said, kNameLost + f.backup + "\"!\n")) << where;
    EXPECT_EQ(backup, f.content) << where;
    // An earlier backup stays aside for the next run to put back.
    if (f.stale_backup) {
      EXPECT_TRUE(EarlierBackupKeptAside(f, said, after)) << where;
    }
  } else if (now == converted && converted != f.content) {
    // Swapped, and said so; or swapped where what followed could not show
    // that the backup is still what was read, which the console says.
    EXPECT_TRUE(replaced ||
                (Has(said,
                     "\tBLAD: plik zmienil sie w trakcie konwersji - "
                     "najnowsza tresc jest tylko w \"") &&
                 Has(said, f.backup + "\"!\n")))
        << where;
    EXPECT_EQ(backup, f.content) << where;
  } else {
    EXPECT_EQ(now, f.content) << where;
    // Left alone with a reason, or never found by a search that failed; or
    // already converted, with nothing to swap.
    EXPECT_TRUE(failed || said.empty() ||
                (converted == f.content && Has(said, kLeftAsItWas)))
        << where;
    // No stray backup link may stay after a swap that failed, unless its
    // removal failed too: then it is a second name of the original itself.
    const bool stray_kept =
        has_backup && backup == f.content && RemovalFailed(f.backup);
    if (f.stale_backup) {
      EXPECT_TRUE(backup == "stale" ||
                  ((!has_backup || stray_kept) &&
                   EarlierBackupKeptAside(f, said, after)) ||
                  (Removed(f.backup) && (!has_backup || stray_kept)))
          << where;
    } else {
      EXPECT_TRUE(!has_backup || stray_kept) << where;
    }
  }
  after->erase(f.name);
  after->erase(f.backup);
}

// Everything else in the directory: temporaries only where the console says
// one stays, nothing more.
void CheckRest(const std::string& said, Files* after,
               const std::string& where) {
  const std::vector<std::string> temporaries = TakeTemporaries(after);
  for (const std::string& t : temporaries) {
    EXPECT_TRUE((Has(said, kTempLeft) || Has(said, kEarlierLeft)) &&
                Has(said, t + "\"!\n"))
        << t << " left unnamed: " << where;
  }
  EXPECT_TRUE(after->empty()) << where;
}

std::string Describe(const std::string& what, const std::string& console_text) {
  std::string text = what + "\ncalls:";
  for (const std::string& line : RunTrace()) text += "\n  " + line;
  return text + "\nconsole:\n" + console_text;
}

// The console of a run cut into each file's part: from its report line to
// the next, the summary left out. What comes before the first report line
// (the invalid-standard lines of a file that could not be read, which name
// none) goes to the first file without a report line.
std::map<std::string, std::string> SaidPerFile(
    const std::string& text, const std::string& shown,
    const std::vector<std::string>& names) {
  std::string body = text.substr(0, text.find("\nPrzekonwertowalem "));
  // The flush and the directory of temporaries at the end belong to the
  // run, not to its last file.
  for (const char* end :
       {"\tBLAD: nie mozna zapisac danych na dysk!\n", kWorkDirLeft}) {
    const std::size_t at = body.find(end);
    if (at != std::string::npos) body.erase(at);
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t next = body.size();
    const std::size_t at = body.find("\n>We. : ", start);
    if (at != std::string::npos) next = at + 1;
    parts.push_back(body.substr(start, next - start));
    start = next;
  }
  std::map<std::string, std::string> said;
  std::vector<std::string> unnamed;
  for (const std::string& part : parts) {
    bool named = false;
    for (const std::string& name : names) {
      if (Has(part, "\"" + shown + name + "\"")) {
        said[name] += part;
        named = true;
      }
    }
    if (!named) unnamed.push_back(part);
  }
  for (const std::string& name : names) {
    if (said.count(name) == 0 && !unnamed.empty()) {
      said[name] = unnamed.front();
      unnamed.erase(unnamed.begin());
    }
  }
  return said;
}
}  // namespace faults
