// Converting one file in place.
#ifndef PRZEKOD_CONVERTER_CONVERT_FILE_H_
#define PRZEKOD_CONVERTER_CONVERT_FILE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "converter/buffers.h"
#include "converter/made_from.h"
#include "platform/platform.h"

namespace przekod {

// Backup names (as name_key gives them) that this run made or left in place
// for a file it handled: never to be removed by a later file. Once the list
// of names is known, only those that a later file shares are kept; the rest
// would cost memory a file and change nothing.
class BackupClaims {
 public:
  void insert(const std::string& key) {
    if (!limited_ || shared_.count(key) != 0) claimed_.insert(key);
  }
  std::size_t count(const std::string& key) const {
    return claimed_.count(key);
  }
  // From now on keeps only keys among shared.
  void KeepOnly(std::set<std::string> shared) {
    shared_ = std::move(shared);
    limited_ = true;
  }

 private:
  std::set<std::string> claimed_;
  std::set<std::string> shared_;
  bool limited_ = false;
};

// The change times the run's own swaps gave files that have other names
// (hard links): a name of such a file read before another name's swap, or
// while it was under way, still shows a time before its end, though nobody
// else touched the file.
class OwnChanges {
 public:
  // The swap of a name of the file found (as checked before it) left the
  // file with the change time left.
  void Note(const platform::FileIdentity& found, std::int64_t left);
  // Whether now is read but for a change time the run's own swaps moved on,
  // one after another, from a time during or before the first.
  bool Explain(const platform::FileIdentity& read,
               const platform::FileIdentity& now) const;

 private:
  // By (volume, file): the change times each swap found and left, in the
  // order of the swaps.
  std::map<std::pair<std::uint64_t, std::uint64_t>,
           std::vector<std::pair<std::int64_t, std::int64_t>>>
      steps_;
};

// The directory a run works in, opened once, and what the run has done there.
struct Folder {
  platform::DirHandle dir = platform::kNoDirectory;
  std::string shown;  // the mask's directory part as typed, before names
  bool busy = false;  // another run holds its lock: nothing may change
  BackupClaims claimed_backups;
  OwnChanges own_changes;
  bool wrote = false;  // a file was swapped in: flush before the summary
  // Hashes (of name_key) of the names the search found that may be
  // backups, sorted: a file whose backup is not among them has none, and
  // costs no look at it. Unknown until listed: then any may have one.
  std::vector<std::size_t> backups;
  bool backups_listed = false;
  // The run's names that share a backup name, by its key, where several do.
  std::map<std::string, std::vector<std::string>> sharing;
  // Set by the swap of a file whose writers nothing watched (no lease:
  // another user's file): the identity it was read with. A writer that
  // held it open writes on into its backup, unseen, so the run checks that
  // backup once more at its end (BackupStillAsRead); its loop takes this.
  std::optional<platform::FileIdentity> unwatched;
};

// Keeps the names among found that may be backups for MayHaveBackup.
void ListBackups(const platform::Services& sys,
                 const std::vector<std::string>& found, Folder* folder);

// False only where the search showed that name has no backup.
bool MayHaveBackup(const platform::Services& sys, const Folder& folder,
                   const std::string& name);

enum class ConvertResult {
  kConverted,  // the file holds the converted text (or already did)
  kFailed,     // the file was left as it was (the console says why)
  kLeftAlone,  // the program's own backup, matched by the mask: untouched,
               // and said so, but no failure
};

// Rewrites name in folder from standard `from` into standard `to` (both in
// 1 to kStandardCount), keeping the old content under the backup name. The
// new text is built in a temporary file and swapped in whole, so the name
// holds either the complete original or the complete conversion at every
// instant. When the new text equals the old, nothing is touched.
ConvertResult ConvertFile(const platform::Services& sys, Folder* folder,
                          const std::string& name, int from, int to);

enum class DetectedResult {
  kConverted,     // as ConvertResult::kConverted
  kFailed,        // as ConvertResult::kFailed
  kUnrecognised,  // no legacy standard found: untouched, nothing said
  kUnreadable,    // the file could not be read: untouched, and said so
  kNotTried,      // nothing done: detect it first, then ConvertFile
};

// The short form in one read of the file: guesses the standard from its
// first block, converts on that guess while the whole file is counted, and
// keeps the result only when the whole file's standard is the guess; else
// it converts again from that standard. The console and the files end as
// DetectStandard followed by ConvertFile leave them. to must be in 1 to
// kStandardCount, but for a busy folder, where every file is refused
// unread.
DetectedResult ConvertDetectedFile(const platform::Services& sys,
                                   Folder* folder, const std::string& name,
                                   int to);

// Says where an earlier backup stays whole under the hidden name aside, as
// a swap or the healing left it: the user must know where that copy is.
void SayEarlierBackupAside(const platform::Services& sys, const Folder& folder,
                           const std::string& aside);

// For a file swapped in while its writers went unwatched (see Folder),
// with read as it was read: false, saying so by name, where its backup is
// no longer that file as read (a writer went on writing to it), true while
// it is, or where nothing is there any more to say it of.
bool BackupStillAsRead(const platform::Services& sys, const Folder& folder,
                       const std::string& name,
                       const platform::FileIdentity& read);

// Says, in the short form's terms, that name could not be read, and why.
void ReportUnreadable(const platform::Services& sys, const Folder& folder,
                      const std::string& name, const platform::Failure& why,
                      const char* what = nullptr);

// One file read and converted into its temporary, closed, with neither its
// name nor its backup touched and nothing said: what a worker thread may do.
// What is left (the checks, the swap, the report) needs the Folder.
struct PreparedFile {
  enum class Outcome {
    kMade,          // the conversion is complete in temp
    kCannotRead,    // the file could not be opened or read
    kCannotWrite,   // the temporary could not be made or written
    kNotTried,      // the short form found nothing to guess from
    kUnrecognised,  // the short form: not legacy text
    kMisguessed,    // the short form: the whole file is in standard found
    kBackupUnreadable,  // its backup could not be compared with it
    kDone,          // the file is what this run makes of its backup, the
                    // original it was made from: nothing made
  };
  Outcome outcome = Outcome::kCannotRead;
  platform::Failure why;     // the system's cause of kCannotRead, kCannotWrite
  platform::Temporary temp;  // its name is "" where none was made
  platform::FileIdentity read;
  // The file as opened for reading, kept open for its swap where the
  // platform allows it (kMade only), else kNoFile; the commit closes it.
  platform::FileHandle original = platform::kNoFile;
  bool identical = false;  // the conversion is the file itself
  // The full form: text of today (UTF-8, binary), which the short form
  // would have left alone.
  bool of_today = false;
  std::uint64_t replaced = 0;
  int found = 0;  // the short form: the standard of the whole file
  // What the preparation saw at the backup name. Only a backup compared
  // with the file, and still as compared, or what is no plain file, may be
  // replaced by the swap.
  enum class Backup {
    kNone,      // nothing there (or not looked at: the search saw none)
    kCompared,  // compared, with made_from and backup_read
    kNotAFile,  // a link or anything else no conversion makes
  };
  Backup backup = Backup::kNone;
  // The pairs of standards that make the file from its backup (then the
  // backup is the file's original and must stay), and the backup's identity
  // as compared.
  PairSet made_from;
  // No pair makes the file from its backup, but a chain of them does (its
  // letter codes each put through one function): the backup is still its
  // original.
  bool by_chain = false;
  platform::FileIdentity backup_read;
};

// The first half of ConvertFile: the file read and converted through
// blocks. With backup_may_exist, the file is first compared with its
// backup, if it has one.
PreparedFile PrepareFile(const platform::Services& sys, platform::DirHandle dir,
                         const std::string& name, int from, int to,
                         Blocks blocks, bool backup_may_exist = true);

// The first half of ConvertDetectedFile.
PreparedFile PrepareDetectedFile(const platform::Services& sys,
                                 platform::DirHandle dir,
                                 const std::string& name, int to,
                                 Blocks blocks, bool backup_may_exist = true);

// ConvertFile and ConvertDetectedFile with the first half made elsewhere:
// prepare is called at the moment they would prepare the file themselves,
// or not at all when the file is refused before it is read.
using Prepare = std::function<PreparedFile()>;
ConvertResult ConvertPreparedFile(const platform::Services& sys, Folder* folder,
                                  const std::string& name, int from, int to,
                                  const Prepare& prepare);
DetectedResult ConvertPreparedDetectedFile(const platform::Services& sys,
                                           Folder* folder,
                                           const std::string& name, int to,
                                           const Prepare& prepare);

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_CONVERT_FILE_H_
