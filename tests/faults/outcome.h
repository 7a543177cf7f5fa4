// The outcomes a run may have when system calls failed beneath the platform
// seam, checked the same way for the Linux and the Windows sweeps.
#ifndef PRZEKOD_TESTS_FAULTS_OUTCOME_H_
#define PRZEKOD_TESTS_FAULTS_OUTCOME_H_

#include <map>
#include <string>
#include <vector>

namespace faults {

using Files = std::map<std::string, std::string>;

// The calls of the run being checked, as fault_plan.h's trace lines.
void SetTrace(const std::vector<std::string>& lines);
const std::vector<std::string>& RunTrace();

bool Has(const std::string& text, const std::string& part);

extern const char kTempLeft[];
extern const char kNameLost[];
// The run's directory of temporaries stays: its name follows.
extern const char kWorkDirLeft[];
// A file with nothing to replace, left as it was with its earlier backup.
extern const char kLeftAsItWas[];

// The temporaries in files, taken out of it.
std::vector<std::string> TakeTemporaries(Files* files);

// What the trace shows: name removed by a call that did not fail; a rename
// of "from to" that failed; a removal of name that failed.
bool Removed(const std::string& name);
bool RenameFailed(const std::string& from_to);
bool RemovalFailed(const std::string& name);

struct FileCase {
  std::string what;
  std::string name;
  std::string backup;
  std::string content;
  int from;
  int to;
  bool stale_backup;  // "stale" at backup before the run
};

// The file of after (a name from the folder) that a "plik zmienil sie w
// trakcie konwersji - najnowsza tresc jest tylko w" line of said names, or "".
std::string ChangesKeptIn(const std::string& said, const Files& after);

// True when the earlier backup of f, after a failed swap, is whole under
// the hidden name swap_in moved it aside to, and the console says where;
// that file is then taken out of after.
bool EarlierBackupKeptAside(const FileCase& f, const std::string& said,
                            Files* after);

// Checks one file of after against what said (its part of the console)
// allows, and takes it and its backup out of after.
void CheckFile(const FileCase& f, const std::string& said, Files* after,
               const std::string& where);

// What one replace_name call (made as the converter makes it: the file
// read, its replacement written into a temporary, the swap, then the
// temporary discarded) gave back.
struct Replaced {
  std::string name;       // the file replaced, bare
  std::string first;      // its content before
  std::string second;     // the replacement's
  std::string temporary;  // the temporary's name, from the folder
  int result = -1;        // a platform::SwapResult
  std::string aside;      // the swap's set_aside
  bool discarded = false;
  // The kind of call before which a save may yet be lost: the plain rename
  // that follows a last look where the file system has no exchanges.
  std::string unguarded;
};

// Checks after, the folder after such a call, by the trace of its calls:
// a save that landed after the file was read (kSavedText) is at the name,
// or whole where the result says; first is gone only where it was replaced
// or a save replaced it; nothing else is left but a temporary whose
// discard failed or what aside names. Takes what it checked out of after.
void CheckReplaced(const Replaced& r, Files* after, const std::string& where);

// As CheckFile, for a run in which another program may have saved f's file
// (kSavedText, as the trace shows): a save made before the file was read is
// the file read; one made after is at the name, or whole where a "BLAD"
// line of said names, and "zamienilem" only with the file read at the
// backup. unguarded as in Replaced.
void CheckFileWithSave(const FileCase& f, const std::string& said,
                       Files* after, const std::string& where,
                       const std::string& unguarded = "");

// Everything else in after: temporaries only where the console says one
// stays, nothing more.
void CheckRest(const std::string& said, Files* after, const std::string& where);

// what, the calls of the run and the console, for a failure message.
std::string Describe(const std::string& what, const std::string& console_text);

// The console of a run cut into each file's part (see outcome.cc).
std::map<std::string, std::string> SaidPerFile(
    const std::string& text, const std::string& shown,
    const std::vector<std::string>& names);

}  // namespace faults

#endif  // PRZEKOD_TESTS_FAULTS_OUTCOME_H_
