// What the main thread does with a prepared file: the checks before its
// swap, the swap, and the lines that end its report; and the Folder, the
// run's state in one directory, which only the main thread touches.
#ifndef PRZEKOD_CONVERTER_COMMIT_H_
#define PRZEKOD_CONVERTER_COMMIT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "converter/earlier_backups.h"
#include "converter/prepare.h"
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
  // Where set, the earlier backups that swaps replace are removed there,
  // on a thread of its own, and the driver says at the end of the run
  // which stay; else each goes with its swap, said at once.
  EarlierBackups* earlier_backups = nullptr;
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

enum class DetectedResult {
  kConverted,     // as ConvertResult::kConverted
  kFailed,        // as ConvertResult::kFailed
  kUnrecognised,  // no legacy standard found: untouched, nothing said
  kUnreadable,    // the file could not be read: untouched, and said so
  kNotTried,      // nothing done: detect it first, then ConvertFile
};

// For a file swapped in while its writers went unwatched (see Folder),
// with read as it was read: false, saying so by name, where its backup is
// no longer that file as read (a writer went on writing to it), true while
// it is, or where nothing is there any more to say it of.
bool BackupStillAsRead(const platform::Services& sys, const Folder& folder,
                       const std::string& name,
                       const platform::FileIdentity& read);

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

#endif  // PRZEKOD_CONVERTER_COMMIT_H_
