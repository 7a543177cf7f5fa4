// What the main thread does with a prepared file (see commit.h), and what
// the Folder keeps of the run's backups.
#include "converter/commit.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "converter/backup_name.h"
#include "converter/buffers.h"
#include "converter/cause.h"
#include "converter/console.h"
#include "converter/convert_file.h"
#include "converter/made_from.h"
#include "converter/prepare.h"
#include "converter/report.h"
#include "converter/standards.h"

namespace przekod {

namespace {

using platform::Failure;
using platform::FileHandle;
using platform::kNoFile;
using platform::Services;

// Removes a temporary that will not be used; should it stay, says where, so
// that the user can remove it.
void Discard(const Services& sys, const Folder& folder,
             const std::string& temporary) {
  const platform::Result<bool> discarded =
      sys.discard_temporary(folder.dir, temporary);
  if (discarded.value) return;
  const Failure why = discarded.why;
  Say(sys, "\tUWAGA: nie mozna usunac pliku tymczasowego \"");
  SayName(sys, folder.shown + temporary);
  Say(sys, "\"!\n");
  SayCause(sys, why);
}

// Why the file must be left alone before it is even read, or nullptr.
const char* RefusalBeforeReading(const Services& sys, const Folder& folder,
                                 const std::string& name,
                                 const std::string& backup) {
  // A backup of an earlier run, matched by the mask: removing "its" stale
  // backup would remove the file itself.
  if (backup == name) return kNameIsBackup;
  if (folder.busy) return kBusy;
  // Windows takes a missing name for another that differs only in case:
  // the swap, where the name is missing for a moment, would act on that.
  if (sys.has_case_twin(folder.dir, name)) return kCaseTwin;
  if (sys.has_case_twin(folder.dir, backup)) return kBackupCaseTwin;
  // The name itself fits, and so does a backup name no longer than it.
  if (backup.size() > name.size() && !sys.name_fits(folder.dir, backup)) {
    return kBackupTooLong;
  }
  // Taken by another file of this run, or by the report itself
  // (przekod "*.txt" 3 4 > c.~xt): removing it as a stale backup would lose
  // it.
  if (folder.claimed_backups.count(sys.name_key(backup)) != 0 ||
      sys.is_own_output(folder.dir, backup)) {
    return kBackupClaimed;
  }
  return nullptr;
}

// Whether kept, the identity at the backup name, is the original as it
// was read: the same file where the platform keeps its ID (another put at
// the name by a rename, its size and time copied, is not), its size and
// modification time unchanged. Not its change time, which the link or
// rename itself moves on (and a link of another name of it, later).
bool SameAsRead(const Services& sys, const platform::FileIdentity& kept,
                const platform::FileIdentity& read) {
  return kept.volume == read.volume && kept.size == read.size &&
         kept.modified == read.modified &&
         (!sys.file_id_kept_over_swap || kept.file == read.file);
}

// The same file, unchanged but for its change time, which a link or a
// rename moves on.
bool SameButForChange(const platform::FileIdentity& a,
                      const platform::FileIdentity& b) {
  return a.volume == b.volume && a.file == b.file && a.size == b.size &&
         a.modified == b.modified;
}

// Whether the original, now at the backup name, is still what was read:
// the same file where the platform keeps its ID (another put at the name
// by a rename, its size and time copied, is not), its size and
// modification time unchanged, and no writer let in. Not its change time,
// which the link or rename itself moves on.
bool KeptAsRead(const Services& sys, const Folder& folder,
                const std::string& backup, const platform::FileIdentity& read,
                FileHandle original, platform::FileIdentity* kept) {
  // The writers last: a lease's break is seen up to the last system call
  // made, here the look at the backup, as close to the file's close as can
  // be (a writer let in after it writes to the backup unseen).
  return sys.identify(folder.dir, backup, kept).value &&
         SameAsRead(sys, *kept, read) &&
         (original == kNoFile || sys.unwritten(original));
}

// Whether the name still holds the file as read (*now what it holds), and
// nobody has opened it to write; if not, says so and removes the
// temporary. Another name of the file swapped in by this run meanwhile (a
// hard link) moved its change time on: nobody else did.
bool StillAsRead(const Services& sys, const Folder& folder,
                 const std::string& name, const std::string& temporary,
                 const platform::FileIdentity& read, FileHandle original,
                 platform::FileIdentity* now) {
  const platform::Result<bool> identified = sys.identify(folder.dir, name, now);
  if (!identified.value) {
    const Failure why = identified.why;
    Discard(sys, folder, temporary);
    ReportUnchanged(sys, kChanged, why);
    return false;
  }
  if ((*now != read && !folder.own_changes.Explain(read, *now)) ||
      (original != kNoFile && !sys.unwritten(original))) {
    Discard(sys, folder, temporary);
    ReportUnchanged(sys, kChanged);
    return false;
  }
  return true;
}

// What the commit of one file came to. Every outcome but kFailed leaves
// at the backup name what no later file of the run may take for a stale
// backup: Settle claims it.
enum class Committed {
  kConverted,   // the file holds the conversion (or already did)
  kFailed,      // left as it was, its backup name free for a later file
  kBackupKept,  // failed, with the backup name holding (or kept free for)
                // a copy nothing else holds
};

// The one place a file's backup name is claimed, as its commit came to:
// prog.c and prog.h share prog.~, and the second must not take the first's
// backup, the only copy of its original, for a stale one.
ConvertResult Settle(const Services& sys, Folder* folder,
                     const std::string& backup, Committed committed) {
  if (committed != Committed::kFailed) {
    folder->claimed_backups.insert(sys.name_key(backup));
  }
  return committed == Committed::kConverted ? ConvertResult::kConverted
                                            : ConvertResult::kFailed;
}

Committed SwapIn(const Services& sys, Folder* folder, const std::string& name,
                 const std::string& backup, const std::string& temporary,
                 const platform::FileIdentity& read, FileHandle original,
                 bool backup_replaceable, bool backup_as_compared,
                 bool* taken_unseen) {
  platform::FileIdentity now;
  if (!StillAsRead(sys, *folder, name, temporary, read, original, &now)) {
    return Committed::kFailed;
  }
  // A backup left by an earlier run goes only in the step that puts the
  // new one in place. A directory at that name, a backup this run made or
  // kept, or one never compared with the file (it may be the original the
  // file was made from) is never replaced: the swap then finds the name
  // taken.
  const bool replace_backup =
      backup_replaceable &&
      folder->claimed_backups.count(sys.name_key(backup)) == 0;
  // The earlier backup compared may go on the threads that remove them:
  // the swap leaves it under the temporary's name, for their discard.
  const bool later = folder->earlier_backups != nullptr && replace_backup &&
                     backup_as_compared;
  const platform::Swapped swap =
      later ? sys.swap_over_earlier(folder->dir, temporary, name, read, backup)
            : sys.swap_in(folder->dir, temporary, name, read, backup,
                          replace_backup);
  const platform::SwapResult swapped = swap.result;
  // A backup name merely taken has no cause; one that could not be moved
  // aside has the system's.
  const Failure why =
      swapped == platform::SwapResult::kSwapped ? Failure{} : swap.why;
  const bool earlier_at_temporary = later &&
                                    swapped == platform::SwapResult::kSwapped &&
                                    swap.set_aside == temporary;
  const std::string aside = earlier_at_temporary ? "" : swap.set_aside;
  // Where the swap failed with the earlier backup whole, but hidden: its
  // name must stay free for it, which the next run puts it back under.
  const Committed failed =
      aside.empty() ? Committed::kFailed : Committed::kBackupKept;
  if (!aside.empty() && swapped == platform::SwapResult::kSwapped) {
    // The earlier backup was to go; it stays under its hidden name.
    SayHiddenBackup(sys, *folder, aside, kEarlierNotRemoved, swap.why);
  }
  switch (swapped) {
    case platform::SwapResult::kSwapped: {
      folder->wrote = true;
      // What came out of the name may stay under the temporary's name, a
      // second name of the backup, or the earlier backup replaced.
      if (earlier_at_temporary) {
        folder->earlier_backups->Remove(name, temporary);
      } else {
        Discard(sys, *folder, temporary);
      }
      platform::FileIdentity kept;
      if (KeptAsRead(sys, *folder, backup, read, original, &kept)) {
        if (kept.links > 1) folder->own_changes.Note(now, kept.changed);
        // Closed already (Windows), it was shared for reading only.
        if (original != kNoFile && !sys.writers_seen(original)) {
          folder->unwatched = read;
        }
        return Committed::kConverted;
      }
      // The backup holds the latest content, the name a conversion of what
      // was read: no later file may take that backup for a stale one.
      SayChangesOnlyIn(sys, *folder, backup);
      return Committed::kBackupKept;
    }
    case platform::SwapResult::kBackupTaken:
      if (taken_unseen != nullptr && !backup_replaceable && aside.empty()) {
        // A backup the preparation never saw: the caller compares it.
        *taken_unseen = true;
        return Committed::kFailed;
      }
      Discard(sys, *folder, temporary);
      ReportUnchanged(sys, kCannotBackUp, why);
      if (!aside.empty()) SayEarlierBackupAside(sys, *folder, aside);
      return failed;
    case platform::SwapResult::kFailed:
      Discard(sys, *folder, temporary);
      ReportUnchanged(sys, kCannotWrite, why);
      if (!aside.empty()) SayEarlierBackupAside(sys, *folder, aside);
      return failed;
    case platform::SwapResult::kNameChanged: {
      // A save landed at the name: it stays there, the conversion goes.
      // Where it landed after the backup was made, the file read stays
      // there, its only copy: told by what the backup is, not by its name.
      Discard(sys, *folder, temporary);
      platform::FileIdentity at_backup;
      const bool read_at_backup =
          sys.identify(folder->dir, backup, &at_backup).value &&
          SameButForChange(at_backup, read);
      if (read_at_backup) {
        SayPreviousIn(sys, *folder, kChanged, backup);
      } else {
        ReportUnchanged(sys, kChanged);
      }
      if (!aside.empty()) SayEarlierBackupAside(sys, *folder, aside);
      return read_at_backup ? Committed::kBackupKept : failed;
    }
    case platform::SwapResult::kChangeAside:
      // A save that landed came out of the name in the swap and is whole
      // under the temporary's name: the only copy of it.
      SayChangesOnlyIn(sys, *folder, temporary);
      SayCause(sys, why);
      if (!aside.empty()) SayEarlierBackupAside(sys, *folder, aside);
      return Committed::kBackupKept;
    case platform::SwapResult::kNameLost:
      break;
  }
  Discard(sys, *folder, temporary);
  // Only a name really missing is one the user must restore; one that holds
  // another file than the one read was taken by another program meanwhile:
  // told by what is there.
  platform::FileIdentity at_name;
  const bool taken = sys.identify(folder->dir, name, &at_name).value &&
                     !SameButForChange(at_name, read);
  SayPreviousIn(sys, *folder, taken ? kChanged : kNotRestored, backup);
  SayCause(sys, why);
  if (!aside.empty()) SayEarlierBackupAside(sys, *folder, aside);
  // The backup now holds the only copy: no later file may take it for a
  // stale one.
  return Committed::kBackupKept;
}

// A writer asked for the file that the swap keeping the backup replaced,
// which came out under the temporary's name: it waits for the run to let
// the file go, then writes there, a hidden name that an interrupt or the
// next run would take for a temporary. The file goes back to its name
// instead, where the writer's edits then land, and is left as it was; the
// conversion (converted, where known) comes out and goes. Where it cannot
// go back, the console names where the writer writes.
Committed PutBackForAWriter(const Services& sys, const Folder& folder,
                            const std::string& name,
                            const std::string& temporary,
                            const platform::FileIdentity* converted) {
  if (converted != nullptr) {
    const platform::Swapped back =
        sys.replace_name(folder.dir, temporary, name, *converted);
    switch (back.result) {
      case platform::SwapResult::kSwapped:
        Discard(sys, folder, temporary);
        ReportUnchanged(sys, kChanged);
        return Committed::kFailed;
      case platform::SwapResult::kChangeAside:
        // The file is back, but a save that landed at the name meanwhile
        // came out and is whole under a hidden name: the only copy.
        SayChangesOnlyIn(sys, folder,
                         back.set_aside.empty() ? temporary : back.set_aside);
        SayCause(sys, back.why);
        return Committed::kFailed;
      default:
        break;  // as it was: the file under the temporary's name
    }
  }
  SayChangesOnlyIn(sys, folder, temporary);
  return Committed::kFailed;
}

// The file is a conversion of its backup, the original it was made from:
// the new text replaces the file, and the backup stays the original.
Committed SwapKeepingBackup(const Services& sys, Folder* folder,
                            const std::string& name, const std::string& backup,
                            const std::string& temporary,
                            const platform::FileIdentity& read,
                            FileHandle original) {
  platform::FileIdentity now;
  if (!StillAsRead(sys, *folder, name, temporary, read, original, &now)) {
    return Committed::kFailed;
  }
  // Where a writer can be seen, the conversion is known by its identity,
  // so that it can come out of the name again (see PutBackForAWriter).
  platform::FileIdentity converted;
  const bool known = original != kNoFile &&
                     sys.identify(folder->dir, temporary, &converted).value;
  const platform::Swapped swap =
      sys.replace_name(folder->dir, temporary, name, read);
  const platform::SwapResult swapped = swap.result;
  const Failure why =
      swapped == platform::SwapResult::kSwapped ? Failure{} : swap.why;
  const std::string& aside = swap.set_aside;
  switch (swapped) {
    case platform::SwapResult::kSwapped:
      folder->wrote = true;
      if (original != kNoFile && !sys.unwritten(original)) {
        return PutBackForAWriter(sys, *folder, name, temporary,
                                 known ? &converted : nullptr);
      }
      // What came out of the name is under the temporary's name, or gone.
      Discard(sys, *folder, temporary);
      if (!aside.empty()) {
        Say(sys, "\tUWAGA: nie mozna usunac pliku tymczasowego \"");
        SayName(sys, folder->shown + aside);
        Say(sys, "\"!\n");
        SayCause(sys, swap.why);
      }
      Say(sys, "\tUWAGA: plik byl przekonwertowany z kopii zapasowej - "
               "oryginal pozostaje w \"");
      SayName(sys, folder->shown + backup);
      Say(sys, "\"!\n");
      return Committed::kConverted;
    case platform::SwapResult::kNameChanged:
      // A save landed at the name: it stays there, the conversion goes.
      Discard(sys, *folder, temporary);
      ReportUnchanged(sys, kChanged);
      return Committed::kFailed;
    case platform::SwapResult::kChangeAside:
      // The save that landed is whole under a hidden name: the only copy.
      SayChangesOnlyIn(sys, *folder, aside.empty() ? temporary : aside);
      SayCause(sys, why);
      return Committed::kFailed;
    case platform::SwapResult::kNameLost:
      // Nothing at the name; what was there, a conversion of the backup,
      // is under a hidden name.
      Discard(sys, *folder, temporary);
      SayPreviousIn(sys, *folder, kNotRestored, aside);
      SayCause(sys, why);
      return Committed::kFailed;
    default:
      Discard(sys, *folder, temporary);
      ReportUnchanged(sys, kCannotWrite, why);
      return Committed::kFailed;
  }
}

// Whether backup, shared by name with other files of the run, is the
// original another of them was made from.
bool AnothersOriginal(const Services& sys, const Folder& folder,
                      const std::string& name, const std::string& backup) {
  const auto sharing = folder.sharing.find(sys.name_key(backup));
  if (sharing == folder.sharing.end()) return false;
  for (const std::string& other : sharing->second) {
    if (other == name || other == backup) continue;
    PreparedFile compared;
    if (!CompareWithBackup(sys, folder.dir, other, MainBlocks(), &compared) ||
        (compared.backup == PreparedFile::Backup::kCompared &&
         (!compared.made_from.Empty() || compared.by_chain ||
          compared.of_backups_start))) {
      return true;  // or cannot be told: kept
    }
  }
  return false;
}

// Whether this run's own pair is among those that make a file from its
// backup: then the file is done.
using DoneBy =
    std::function<bool(const PairSet&, const platform::FileIdentity& backup)>;

// After the new text is complete in the temporary, closed: leave the file
// alone when nothing changes, else swap; then the closing report. A backup
// the preparation did not see (the search did not show it: a link, or one
// put there since) is compared here, before anything may replace it.
Committed Finish(const Services& sys, Folder* folder, const std::string& name,
                 const std::string& backup, PreparedFile made,
                 const DoneBy& done_by) {
  using Backup = PreparedFile::Backup;
  const platform::Temporary& temp = made.temp;
  // What was no plain file when prepared may be one by now: it is looked
  // at again, here, should the swap find it.
  if (made.backup == Backup::kNotAFile) made.backup = Backup::kNone;
  if (made.identical) {
    // Rewriting it would replace its backup, perhaps the only copy of an
    // earlier original, by a copy of itself. A file read whole had none
    // made.
    if (!temp.name.empty()) Discard(sys, *folder, temp.name);
    // Not "zamienilem 0 znakow!", which a rewrite for its line ends says:
    // an undo must not take this earlier backup for one of this run.
    Say(sys, kLeftAsItWas);
    if (sys.entry_exists(folder->dir, backup)) Say(sys, kBackupUnchanged);
    Say(sys, ".\n");
  } else {
    // A file swapped is named on the console first, whatever comes after.
    SendLines(sys);
    // What was compared tells of the backup only while it is still there
    // as compared.
    const auto swap = [&](bool* taken_unseen) {
      platform::FileIdentity backup_now;
      const bool as_compared =
          made.backup == Backup::kCompared &&
          sys.identify(folder->dir, backup, &backup_now).value &&
          backup_now == made.backup_read;
      if (as_compared && (!made.made_from.Empty() || made.by_chain)) {
        return SwapKeepingBackup(sys, folder, name, backup, temp.name,
                                 made.read, made.original);
      }
      // Made of the backup's first lines: converted already, what follows
      // them only in the backup. Lines a program added to the original
      // after its conversion, let into the swap (said then as "najnowsza
      // tresc jest tylko w"), or lines the user deleted from the file:
      // converting it again would convert them twice, and replacing the
      // backup would lose the rest.
      if (as_compared && made.of_backups_start) {
        Discard(sys, *folder, temp.name);
        ReportUnchanged(sys, kStartOfBackup);
        return Committed::kBackupKept;
      }
      if (as_compared && AnothersOriginal(sys, *folder, name, backup)) {
        // prog.c, new since prog.h was converted, must not take prog.~,
        // the only copy of prog.h's original. Not claimed: prog.h is done
        // with it at its turn, and any other file is refused the same way.
        Discard(sys, *folder, temp.name);
        ReportUnchanged(sys, kBackupClaimed);
        return Committed::kFailed;
      }
      // A backup that is another name of the file itself is left out of
      // the later removals: moving it under the temporary's name, a
      // rename between two names of one file, would do nothing and leave
      // its setting aside behind.
      const bool apart = made.backup_read.volume != made.read.volume ||
                         made.backup_read.file != made.read.file;
      return SwapIn(sys, folder, name, backup, temp.name, made.read,
                    made.original,
                    as_compared || made.backup == Backup::kNotAFile,
                    as_compared && apart, taken_unseen);
    };
    bool taken_unseen = false;
    Committed swapped =
        swap(made.backup == Backup::kNone ? &taken_unseen : nullptr);
    if (taken_unseen) {
      PreparedFile late;
      if (!CompareWithBackup(sys, folder->dir, name, MainBlocks(), &late)) {
        Discard(sys, *folder, temp.name);
        ReportUnchanged(sys,
                        late.outcome == PreparedFile::Outcome::kCannotRead
                            ? kCannotRead
                            : kCannotReadBackup,
                        late.why);
        return Committed::kFailed;
      }
      if (late.backup == Backup::kCompared && late.read != made.read) {
        Discard(sys, *folder, temp.name);
        ReportUnchanged(sys, kChanged);
        return Committed::kFailed;
      }
      if (late.backup == Backup::kCompared && done_by(late.made_from, late.backup_read)) {
        Discard(sys, *folder, temp.name);
        Say(sys, kAlreadyDone);
        return Committed::kConverted;
      }
      made.backup = late.backup;
      made.made_from = late.made_from;
      made.by_chain = late.by_chain;
      made.of_backups_start = late.of_backups_start;
      made.backup_read = late.backup_read;
      swapped = swap(nullptr);
    }
    if (swapped != Committed::kConverted) return swapped;
    // Told to, but the short form would have left it alone: the user may
    // have meant another file, and should know where the original is.
    if (made.of_today) Say(sys, kOfToday);
    if (!temp.attributes_kept) {
      Say(sys,
          "\tUWAGA: nie mozna zachowac wlasciciela, uprawnien ani atrybutow - "
          "dostep do pliku ograniczono!\n");
      SayCause(sys, temp.narrowed_by);
    }
    SayReplaced(sys, made.replaced);
  }
  return Committed::kConverted;
}

}  // namespace

void ListBackups(const Services& sys, const std::vector<std::string>& found,
                 Folder* folder) {
  folder->backups.clear();
  folder->backups.reserve(found.size());
  for (const std::string& name : found) {
    folder->backups.push_back(std::hash<std::string>()(sys.name_key(name)));
  }
  std::sort(folder->backups.begin(), folder->backups.end());
  folder->backups_listed = true;
}

bool MayHaveBackup(const Services& sys, const Folder& folder,
                   const std::string& name) {
  if (!folder.backups_listed) {
    return sys.entry_exists(folder.dir, MakeBackupName(name));
  }
  return std::binary_search(
      folder.backups.begin(), folder.backups.end(),
      std::hash<std::string>()(sys.name_key(MakeBackupName(name))));
}

void OwnChanges::Note(const platform::FileIdentity& found,
                      std::int64_t left) {
  if (left != found.changed) {
    steps_[{found.volume, found.file}].emplace_back(found.changed, left);
  }
}

bool OwnChanges::Explain(const platform::FileIdentity& read,
                         const platform::FileIdentity& now) const {
  if (!SameButForChange(read, now)) return false;
  const auto steps = steps_.find({read.volume, read.file});
  if (steps == steps_.end()) return false;
  std::int64_t at = read.changed;
  for (const auto& [found, left] : steps->second) {
    if (found <= at && at <= left) at = left;
  }
  return at == now.changed;
}

bool BackupStillAsRead(const Services& sys, const Folder& folder,
                       const std::string& name,
                       const platform::FileIdentity& read) {
  const std::string backup = MakeBackupName(name);
  platform::FileIdentity kept;
  // Gone (moved or removed since): what is there now is nothing of this run.
  if (!sys.identify(folder.dir, backup, &kept).value ||
      SameAsRead(sys, kept, read)) {
    return true;
  }
  // Long after the file's own lines: the line names it.
  Say(sys, "\tBLAD: plik \"");
  SayName(sys, folder.shown + name);
  Say(sys, "\" zmienil sie po konwersji - najnowsza tresc jest tylko w \"");
  SayName(sys, folder.shown + backup);
  Say(sys, "\"!\n");
  return false;
}

ConvertResult ConvertPreparedFile(const Services& sys, Folder* folder,
                                  const std::string& name, int from, int to,
                                  const Prepare& prepare) {
  using Outcome = PreparedFile::Outcome;
  const std::string backup = MakeBackupName(name);
  SayReport(sys, *folder, name, backup, from, to);

  if (const char* refusal = RefusalBeforeReading(sys, *folder, name, backup)) {
    // The program's own backup, matched by a mask such as "*.*": left as it
    // is, as it should be, so no failure, and no BLAD line.
    if (refusal == kNameIsBackup) {
      Say(sys, kIsABackup);
      return ConvertResult::kLeftAlone;
    }
    ReportUnchanged(sys, refusal);
    return ConvertResult::kFailed;
  }

  // The file is named before its preparation is waited for.
  SendLines(sys);
  const PreparedFile made = prepare();
  if (made.outcome == Outcome::kDone) {
    Say(sys, kAlreadyDone);
    return Settle(sys, folder, backup, Committed::kConverted);
  }
  if (made.outcome != Outcome::kMade) {
    if (!made.temp.name.empty()) Discard(sys, *folder, made.temp.name);
    ReportUnchanged(sys,
                    made.outcome == Outcome::kCannotRead ? kCannotRead
                    : made.outcome == Outcome::kBackupUnreadable
                        ? kCannotReadBackup
                        : kCannotWrite,
                    made.why);
    return ConvertResult::kFailed;
  }

  const Committed done =
      Finish(sys, folder, name, backup, made,
             [&](const PairSet& pairs, const platform::FileIdentity&) {
               return pairs.Has(from, to);
             });
  if (made.original != kNoFile) sys.close(made.original);
  return Settle(sys, folder, backup, done);
}

DetectedResult ConvertPreparedDetectedFile(const Services& sys, Folder* folder,
                                           const std::string& name, int to,
                                           const Prepare& prepare) {
  using Outcome = PreparedFile::Outcome;
  const std::string backup = MakeBackupName(name);
  if (folder->busy) {
    // Not even read: the other run may be rewriting it, and the refusal is
    // the same whatever the file holds.
    Say(sys, ">We. : \"");
    SayName(sys, folder->shown + name);
    Say(sys, "\"\t> Standard we.: BRAK\n<Wy. : \"");
    SayName(sys, folder->shown + backup);
    Say(sys, "\"\t< Standard wy.: ");
    Say(sys, to >= 1 && to <= kStandardCount ? StandardName(to) : "BRAK");
    Say(sys, "\n");
    ReportUnchanged(sys, kBusy);
    return DetectedResult::kFailed;
  }
  // Whatever would stop the file before it is read is reported by the
  // plain way, which knows the standard when it says so.
  if (RefusalBeforeReading(sys, *folder, name, backup) != nullptr) {
    return DetectedResult::kNotTried;
  }
  // What the last file said goes out before this one is waited for.
  SendLines(sys);
  const PreparedFile made = prepare();
  switch (made.outcome) {
    case Outcome::kDone:
      SayReport(sys, *folder, name, backup, made.found, to);
      Say(sys, kAlreadyDone);
      Settle(sys, folder, backup, Committed::kConverted);
      return DetectedResult::kConverted;
    case Outcome::kNotTried:
      return DetectedResult::kNotTried;
    case Outcome::kCannotRead:
      ReportUnreadable(sys, *folder, name, made.why);
      if (!made.temp.name.empty()) Discard(sys, *folder, made.temp.name);
      return DetectedResult::kUnreadable;
    case Outcome::kUnrecognised:
      if (!made.temp.name.empty()) Discard(sys, *folder, made.temp.name);
      return DetectedResult::kUnrecognised;
    case Outcome::kMisguessed:
      if (!made.temp.name.empty()) Discard(sys, *folder, made.temp.name);
      // The start of the file was misleading: the plain way, from the
      // standard the whole file is in.
      return ConvertFile(sys, folder, name, made.found, to) ==
                     ConvertResult::kConverted
                 ? DetectedResult::kConverted
                 : DetectedResult::kFailed;
    case Outcome::kBackupUnreadable:
      // Its standard is not known yet: the plain way would not know it
      // either before its comparison.
      ReportUnreadable(sys, *folder, name, made.why, kCannotReadBackup);
      return DetectedResult::kUnreadable;
    case Outcome::kCannotWrite:
    case Outcome::kMade:
      break;
  }

  // The guess held: the temporary is what the plain way would have written.
  SayReport(sys, *folder, name, backup, made.found, to);
  if (made.outcome == Outcome::kCannotWrite) {
    if (!made.temp.name.empty()) Discard(sys, *folder, made.temp.name);
    ReportUnchanged(sys, kCannotWrite, made.why);
    return DetectedResult::kFailed;
  }
  const Committed done =
      Finish(sys, folder, name, backup, made,
             [&](const PairSet& pairs, const platform::FileIdentity& compared) {
               if (!pairs.AnyTo(to)) return false;
               const int found = StandardOfBackup(sys, folder->dir, name,
                                                  backup_block, compared);
               return found > 0 && pairs.Has(found, to);
             });
  if (made.original != kNoFile) sys.close(made.original);
  return Settle(sys, folder, backup, done) == ConvertResult::kConverted
             ? DetectedResult::kConverted
             : DetectedResult::kFailed;
}

}  // namespace przekod
