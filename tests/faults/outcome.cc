// What a file may look like after a run in which system calls failed, and
// what the console must then say: the checks shared by the Linux and the
// Windows sweeps beneath the platform seam. The calls of the run are those
// SetTrace was given (fault_plan.h's trace lines).
#include "tests/faults/outcome.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/hidden_name.h"
#include "platform/platform.h"
#include "tests/faults/fault_plan.h"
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

const char kChangesOnlyIn[] =
    "\tBLAD: plik zmienil sie w trakcie konwersji - najnowsza tresc jest "
    "tylko w \"";

std::string ChangesKeptIn(const std::string& said, const Files& after) {
  const std::size_t at = said.find(kChangesOnlyIn);
  if (at == std::string::npos) return "";
  const std::size_t from = at + std::strlen(kChangesOnlyIn);
  const std::string named = said.substr(from, said.find("\"!\n", from) - from);
  for (const auto& entry : after) {
    const std::string& name = entry.first;
    if (named.size() >= name.size() &&
        named.compare(named.size() - name.size(), name.size(), name) == 0 &&
        (named.size() == name.size() ||
         named[named.size() - name.size() - 1] == '/' ||
         named[named.size() - name.size() - 1] == '\\')) {
      return name;
    }
  }
  return "";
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
    // that the backup is still what was read, which the console says; or
    // where what came out of the name in the swap could not be told from a
    // save nor put back, which stays where the console says.
    const std::string kept_in = ChangesKeptIn(said, *after);
    EXPECT_TRUE(replaced || !kept_in.empty()) << where;
    EXPECT_EQ(backup, f.content) << where;
    if (!kept_in.empty() && kept_in != f.backup) {
      // Nothing saved meanwhile: what came out is the original.
      EXPECT_EQ((*after)[kept_in], f.content) << where;
      after->erase(kept_in);
      // The earlier backup cannot go back to its taken name.
      if (f.stale_backup) {
        EXPECT_TRUE(EarlierBackupKeptAside(f, said, after)) << where;
      }
    }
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

namespace {

// Where in the trace a line starting with prefix first is, or -1.
long FirstLine(const std::string& prefix) {
  const std::vector<std::string>& lines = RunTrace();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
  }
  return -1;
}

// Where in the trace the file name was first opened, or -1; a save landed
// just before that open counts as before it.
long OpenedAt(const std::string& name) {
  const std::vector<std::string>& lines = RunTrace();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (const char* kind : {"openat ", "CreateFileW "}) {
      const std::string call = kind + name;
      if (lines[i] == call) return static_cast<long>(i);
      if (lines[i] == call + " -> SAVE") return static_cast<long>(i) + 1;
    }
  }
  return -1;
}

}  // namespace

void CheckReplaced(const Replaced& r, Files* after, const std::string& where) {
  using platform::SwapResult;
  const SwapResult result = static_cast<SwapResult>(r.result);
  const long saved = FirstLine("save landed");
  // A save made before the file was read is the file read.
  const bool landed = saved >= 0 && saved > OpenedAt(r.name);
  const std::string read = saved >= 0 && !landed ? kSavedText : r.first;
  const bool at_name = after->count(r.name) != 0;
  const std::string now = at_name ? (*after)[r.name] : "";
  // Where what came out of the name stays, when it could not go back.
  std::string hidden;
  if (result == SwapResult::kChangeAside || result == SwapResult::kNameLost) {
    hidden = r.aside.empty() ? r.temporary : r.aside;
    EXPECT_EQ(after->count(hidden), 1u) << hidden << ": " << where;
  }
  switch (result) {
    case SwapResult::kSwapped:
      // Or a save that landed after the swap, over the new file.
      EXPECT_TRUE(now == r.second || (landed && now == kSavedText)) << where;
      break;
    case SwapResult::kNameChanged:
    case SwapResult::kFailed:
      EXPECT_TRUE(now == read || (landed && now == kSavedText)) << where;
      break;
    case SwapResult::kChangeAside:
      EXPECT_EQ(now, r.second) << where;
      break;
    case SwapResult::kNameLost:
      EXPECT_FALSE(at_name) << where;
      EXPECT_EQ((*after)[hidden], read) << where;
      break;
    default:
      ADD_FAILURE() << "unexpected result " << r.result << ": " << where;
  }
  const bool unguarded =
      !r.unguarded.empty() &&
      FirstLine(r.unguarded + " ") >= 0 &&
      Has(RunTrace()[static_cast<std::size_t>(FirstLine(r.unguarded + " "))],
          "-> SAVE");
  if (landed && !unguarded) {
    EXPECT_TRUE(now == kSavedText ||
                (!hidden.empty() && (*after)[hidden] == kSavedText))
        << "the save is lost: " << where;
  }
  // The file read goes only where it was replaced, or a save replaced it.
  if (now != read && (hidden.empty() || (*after)[hidden] != read)) {
    EXPECT_TRUE(result == SwapResult::kSwapped || landed) << where;
  }
  if (unguarded) {
    EXPECT_TRUE(now == kSavedText || now == r.second) << where;
  }
  after->erase(r.name);
  if (!hidden.empty()) after->erase(hidden);
  // A temporary stays only where its discard failed, or aside names it.
  for (const std::string& t : TakeTemporaries(after)) {
    EXPECT_TRUE((t == r.temporary && !r.discarded) || t == r.aside)
        << t << " left unnamed: " << where;
  }
}

namespace {

// Whether the trace's first call of kind had a save land before it.
bool SavedBefore(const std::string& kind) {
  const long at = kind.empty() ? -1 : FirstLine(kind + " ");
  return at >= 0 &&
         Has(RunTrace()[static_cast<std::size_t>(at)], "-> SAVE");
}

// The files of after that a "BLAD" line of said names as holding the
// file's latest or previous content.
std::vector<std::string> NamedByFailures(const std::string& said,
                                         const Files& after) {
  std::vector<std::string> named;
  for (const char* mark : {" - najnowsza tresc jest tylko w \"",
                           " - poprzednia zawartosc jest w \""}) {
    for (std::size_t at = said.find(mark); at != std::string::npos;
         at = said.find(mark, at + 1)) {
      const std::size_t from = at + std::strlen(mark);
      const std::string path =
          said.substr(from, said.find("\"!\n", from) - from);
      for (const auto& entry : after) {
        const std::string& name = entry.first;
        if (path.size() >= name.size() &&
            path.compare(path.size() - name.size(), name.size(), name) == 0 &&
            (path.size() == name.size() ||
             path[path.size() - name.size() - 1] == '/' ||
             path[path.size() - name.size() - 1] == '\\')) {
          named.push_back(name);
        }
      }
    }
  }
  return named;
}

}  // namespace

void CheckFileWithSave(const FileCase& f, const std::string& said,
                       Files* after, const std::string& where,
                       const std::string& unguarded) {
  const long saved = FirstLine("save landed");
  if (saved < 0) {
    CheckFile(f, said, after, where);
    return;
  }
  if (saved < OpenedAt(f.name)) {
    // The save is the file read.
    FileCase read = f;
    read.content = kSavedText;
    CheckFile(read, said, after, where);
    return;
  }
  const std::string converted =
      testutil::ConvertedText(f.content, f.from, f.to);
  const bool at_name = after->count(f.name) != 0;
  const std::string now = at_name ? (*after)[f.name] : "";
  const std::string backup =
      after->count(f.backup) != 0 ? (*after)[f.backup] : "";
  const bool replaced = Has(said, "\tzamienilem ");
  const std::vector<std::string> named = NamedByFailures(said, *after);
  bool kept = now == kSavedText;
  for (const std::string& name : named) {
    kept = kept || (*after)[name] == kSavedText;
  }
  if (!SavedBefore(unguarded)) {
    EXPECT_TRUE(kept) << "the save is lost: " << where;
  }
  if (replaced) {
    // Swapped before the save landed, which then replaced the new file.
    EXPECT_TRUE(named.empty()) << where;
    EXPECT_EQ(backup, f.content) << where;
    EXPECT_TRUE(now == converted || now == kSavedText) << where;
  }
  after->erase(f.name);
  after->erase(f.backup);
  for (const std::string& name : named) after->erase(name);
  // An earlier backup is at its name, gone with a swap, or aside and said.
  if (f.stale_backup && backup != "stale") {
    for (const auto& entry : *after) {
      platform::Leftover leftover;
      // One whose removal failed after a swap is said so (see CheckRest).
      if (platform::ParseHiddenName(entry.first, &leftover) &&
          leftover.kind == platform::LeftoverKind::kSetAside &&
          leftover.name == f.name &&
          !(Has(said, kEarlierLeft) && Has(said, entry.first + "\"!\n"))) {
        EXPECT_TRUE(EarlierBackupKeptAside(f, said, after)) << where;
        break;
      }
    }
  }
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
