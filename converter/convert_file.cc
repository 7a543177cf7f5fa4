#include "converter/convert_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "converter/backup_name.h"
#include "converter/buffers.h"
#include "converter/cause.h"
#include "converter/console.h"
#include "converter/detect.h"
#include "converter/scan_behind.h"
#include "converter/standards.h"
#include "converter/transcode.h"

namespace przekod {

namespace {

using platform::Failure;
using platform::FileHandle;
using platform::kNoFile;
using platform::Services;

// Files above this size are counted behind their conversion: below it a
// thread costs about what it saves.
constexpr std::uint64_t kScanBehindFrom = 2 * kBlockSize;

constexpr char kNameIsBackup[] = "nazwa kopii zapasowej jest nazwa pliku";
constexpr char kIsABackup[] =
    "\tplik nosi nazwe kopii zapasowej - pozostal bez zmian.\n";
constexpr char kCannotBackUp[] = "nie mozna utworzyc kopii zapasowej";
constexpr char kCannotRead[] = "nie mozna odczytac pliku";
constexpr char kCannotReadBackup[] = "nie mozna odczytac kopii zapasowej";
constexpr char kCannotWrite[] = "nie mozna zapisac pliku";
constexpr char kChanged[] = "plik zmienil sie w trakcie konwersji";
constexpr char kNotRestored[] = "nie mozna przywrocic pliku";
constexpr char kBackupClaimed[] =
    "nazwa kopii zapasowej zajeta przez inny plik";
constexpr char kBusy[] = "w katalogu dziala juz inny przebieg programu";
constexpr char kBackupTooLong[] = "nazwa kopii zapasowej bylaby za dluga";
constexpr char kCaseTwin[] =
    "nazwa rozni sie od nazwy innego pliku tylko wielkoscia liter";
constexpr char kBackupCaseTwin[] =
    "nazwa kopii zapasowej rozni sie od nazwy innego pliku tylko wielkoscia "
    "liter";
constexpr char kEarlierNotRemoved[] =
    "nie mozna usunac poprzedniej kopii zapasowej";
constexpr char kEarlierKept[] = "poprzednia kopia zapasowa jest w";
constexpr char kOfToday[] =
    "\tUWAGA: plik wyglada na UTF-8 lub binarny - przekodowany mimo to, "
    "oryginal jest w kopii zapasowej!\n";
constexpr char kLeftAsItWas[] =
    "\tplik pozostal bez zmian - nie ma w nim nic do zamiany";
constexpr char kBackupUnchanged[] = ", kopia zapasowa nie zostala zmieniona";
constexpr char kAlreadyDone[] =
    "\tplik byl juz przekonwertowany z kopii zapasowej - pozostal bez "
    "zmian.\n";

// why: the system's cause, taken right after the call that failed.
void ReportUnchanged(const Services& sys, const char* reason,
                     const Failure& why = Failure{}) {
  Say(sys, "\tBLAD: ");
  Say(sys, reason);
  Say(sys, " - plik pozostal bez zmian!\n");
  SayCause(sys, why);
}

// Removes a temporary that will not be used; should it stay, says where, so
// that the user can remove it.
void Discard(const Services& sys, const Folder& folder,
             const std::string& temporary) {
  if (sys.discard_temporary(folder.dir, temporary)) return;
  const Failure why = sys.last_failure();
  Say(sys, "\tUWAGA: nie mozna usunac pliku tymczasowego \"");
  SayName(sys, folder.shown + temporary);
  Say(sys, "\"!\n");
  SayCause(sys, why);
}

// "\tUWAGA: " what " \"" the hidden name "\"!", and the cause.
void SayHiddenBackup(const Services& sys, const Folder& folder,
                     const std::string& hidden, const char* what,
                     const Failure& why) {
  Say(sys, "\tUWAGA: ");
  Say(sys, what);
  Say(sys, " \"");
  SayName(sys, folder.shown + hidden);
  Say(sys, "\"!\n");
  SayCause(sys, why);
}

// "\tBLAD: " reason, and that the file's previous content is at where.
void SayPreviousIn(const Services& sys, const Folder& folder,
                   const char* reason, const std::string& where) {
  Say(sys, "\tBLAD: ");
  Say(sys, reason);
  Say(sys, " - poprzednia zawartosc jest w \"");
  SayName(sys, folder.shown + where);
  Say(sys, "\"!\n");
}

// The latest content of the file is only at where, not at its name.
void SayChangesOnlyIn(const Services& sys, const Folder& folder,
                      const std::string& where) {
  Say(sys, "\tBLAD: ");
  Say(sys, kChanged);
  Say(sys, " - najnowsza tresc jest tylko w \"");
  SayName(sys, folder.shown + where);
  Say(sys, "\"!\n");
}

// The conversion of one stream into out, block by block, with what the
// swap needs to know of it: the bytes replaced, whether the result is the
// input itself, whether every write succeeded. After a failed write the
// rest is not written.
class ConvertedOutput {
 public:
  ConvertedOutput(const Services& sys, const ByteMap& map, FileHandle out,
                  Blocks blocks)
      : sys_(sys),
        map_(map),
        out_(out),
        blocks_(blocks),
        failed_(out == kNoFile) {}

  // data[0, size), one of the input blocks, is the next block; it is
  // mapped in place. When it is the last, the line end of a last line
  // without one goes out with it.
  void Add(unsigned char* data, std::size_t size, bool last) {
    if (failed_) return;
    const Block made =
        TranscodeBlock(map_, data, size, blocks_.output, &state_);
    // The block comes back as it is unless a CR had to be added. Either
    // way it lies in one of the blocks, which have room for the line end.
    unsigned char* const out = made.data == data ? data : blocks_.output;
    const std::size_t end =
        last ? FinishTranscode(out + made.size, &state_) : 0;
    same_ = same_ && out == data && end == 0;
    Put(out, made.size + end);
  }
  // Ends a last line that had no line end.
  void End() {
    if (failed_) return;
    const std::size_t made = FinishTranscode(blocks_.output, &state_);
    same_ = same_ && made == 0;
    if (made != 0) Put(blocks_.output, made);
  }

  bool failed() const { return failed_; }
  const InputSigns& signs() const { return state_.signs; }
  // Why the write failed, where it did.
  const Failure& why() const { return why_; }
  bool identical() const { return same_ && state_.replaced == 0; }
  std::uint64_t replaced() const { return state_.replaced; }

 private:
  const Services& sys_;
  const ByteMap& map_;
  const FileHandle out_;
  const Blocks blocks_;
  TranscodeState state_;
  bool same_ = true;
  bool failed_;
  Failure why_;

  void Put(const unsigned char* data, std::size_t size) {
    failed_ = !sys_.write(out_, data, size);
    if (failed_) why_ = sys_.last_failure();
  }
};

enum class CopyResult { kDone, kReadFailed, kWriteFailed };

// Reads in to its end and writes its conversion into output; *why says why
// a read failed. size is the file's size when it was opened: the block that
// reaches it is taken for the last (a file that grew since fails the swap's
// identity check).
CopyResult CopyConverted(const Services& sys, FileHandle in, std::uint64_t size,
                         Blocks blocks, ConvertedOutput* output, Failure* why) {
  std::uint64_t total = 0;
  for (;;) {
    const std::int64_t got = sys.read(in, blocks.input, kBlockSize);
    if (got < 0) {
      *why = sys.last_failure();
      return CopyResult::kReadFailed;
    }
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    output->Add(blocks.input, static_cast<std::size_t>(got), total == size);
    if (output->failed()) return CopyResult::kWriteFailed;
  }
  output->End();
  return output->failed() ? CopyResult::kWriteFailed : CopyResult::kDone;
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

void SayReport(const Services& sys, const Folder& folder,
               const std::string& name, const std::string& backup, int from,
               int to) {
  Say(sys, ">We. : \"");
  SayName(sys, folder.shown + name);
  Say(sys, "\"\t> Standard we.: ");
  Say(sys, StandardName(from));
  Say(sys, "\n");
  Say(sys, "<Wy. : \"");
  SayName(sys, folder.shown + backup);
  Say(sys, "\"\t< Standard wy.: ");
  Say(sys, StandardName(to));
  Say(sys, "\n");
  if (from == to) {
    Say(sys, "\t\tUWAGA!: Standard wejsciowy i wyjsciowy sa takie same!\n");
  }
}

void SayReplaced(const Services& sys, std::uint64_t replaced) {
  Say(sys, "\tzamienilem ");
  SayNumber(sys, static_cast<std::int64_t>(replaced));
  Say(sys, " znakow!\n");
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
  return (original == kNoFile || sys.unwritten(original)) &&
         sys.identify(folder.dir, backup, kept) &&
         SameAsRead(sys, *kept, read);
}

// Whether the name still holds the file as read (*now what it holds), and
// nobody has opened it to write; if not, says so and removes the
// temporary. Another name of the file swapped in by this run meanwhile (a
// hard link) moved its change time on: nobody else did.
bool StillAsRead(const Services& sys, const Folder& folder,
                 const std::string& name, const std::string& temporary,
                 const platform::FileIdentity& read, FileHandle original,
                 platform::FileIdentity* now) {
  if (!sys.identify(folder.dir, name, now)) {
    const Failure why = sys.last_failure();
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

ConvertResult SwapIn(const Services& sys, Folder* folder,
                     const std::string& name, const std::string& backup,
                     const std::string& temporary,
                     const platform::FileIdentity& read, FileHandle original,
                     bool backup_replaceable, bool* taken_unseen) {
  platform::FileIdentity now;
  if (!StillAsRead(sys, *folder, name, temporary, read, original, &now)) {
    return ConvertResult::kFailed;
  }
  // A backup left by an earlier run goes only in the step that puts the
  // new one in place. A directory at that name, a backup this run made or
  // kept, or one never compared with the file (it may be the original the
  // file was made from) is never replaced: the swap then finds the name
  // taken.
  const bool replace_backup =
      backup_replaceable &&
      folder->claimed_backups.count(sys.name_key(backup)) == 0;
  const platform::SwapResult swapped =
      sys.swap_in(folder->dir, temporary, name, read, backup, replace_backup);
  // A backup name merely taken has no cause; one that could not be moved
  // aside has the system's.
  const Failure why = swapped == platform::SwapResult::kSwapped
                          ? Failure{}
                          : sys.last_failure();
  const std::string aside = sys.set_aside_left();
  if (!aside.empty()) {
    if (swapped == platform::SwapResult::kSwapped) {
      // The earlier backup was to go; it stays under its hidden name.
      SayHiddenBackup(sys, *folder, aside, kEarlierNotRemoved,
                      sys.last_failure());
    } else {
      // The earlier backup is whole, but hidden: its name must stay free
      // for it, which the next run puts it back under.
      folder->claimed_backups.insert(sys.name_key(backup));
    }
  }
  switch (swapped) {
    case platform::SwapResult::kSwapped: {
      folder->wrote = true;
      // What came out of the name may stay under the temporary's name, a
      // second name of the backup.
      Discard(sys, *folder, temporary);
      platform::FileIdentity kept;
      if (KeptAsRead(sys, *folder, backup, read, original, &kept)) {
        if (kept.links > 1) folder->own_changes.Note(now, kept.changed);
        // Closed already (Windows), it was shared for reading only.
        if (original != kNoFile && !sys.writers_seen(original)) {
          folder->unwatched = read;
        }
        return ConvertResult::kConverted;
      }
      // The backup holds the latest content, the name a conversion of what
      // was read: no later file may take that backup for a stale one.
      folder->claimed_backups.insert(sys.name_key(backup));
      SayChangesOnlyIn(sys, *folder, backup);
      return ConvertResult::kFailed;
    }
    case platform::SwapResult::kBackupTaken:
      if (taken_unseen != nullptr && !backup_replaceable && aside.empty()) {
        // A backup the preparation never saw: the caller compares it.
        *taken_unseen = true;
        return ConvertResult::kFailed;
      }
      Discard(sys, *folder, temporary);
      ReportUnchanged(sys, kCannotBackUp, why);
      if (!aside.empty()) SayEarlierBackupAside(sys, *folder, aside);
      return ConvertResult::kFailed;
    case platform::SwapResult::kFailed:
      Discard(sys, *folder, temporary);
      ReportUnchanged(sys, kCannotWrite, why);
      if (!aside.empty()) SayEarlierBackupAside(sys, *folder, aside);
      return ConvertResult::kFailed;
    case platform::SwapResult::kNameChanged: {
      // A save landed at the name: it stays there, the conversion goes.
      // Where it landed after the backup was made, the file read stays
      // there, its only copy: told by what the backup is, not by its name.
      Discard(sys, *folder, temporary);
      platform::FileIdentity at_backup;
      if (sys.identify(folder->dir, backup, &at_backup) &&
          SameButForChange(at_backup, read)) {
        folder->claimed_backups.insert(sys.name_key(backup));
        SayPreviousIn(sys, *folder, kChanged, backup);
      } else {
        ReportUnchanged(sys, kChanged);
      }
      if (!aside.empty()) SayEarlierBackupAside(sys, *folder, aside);
      return ConvertResult::kFailed;
    }
    case platform::SwapResult::kChangeAside:
      // A save that landed came out of the name in the swap and is whole
      // under the temporary's name: the only copy of it.
      folder->claimed_backups.insert(sys.name_key(backup));
      SayChangesOnlyIn(sys, *folder, temporary);
      SayCause(sys, why);
      if (!aside.empty()) SayEarlierBackupAside(sys, *folder, aside);
      return ConvertResult::kFailed;
    case platform::SwapResult::kNameLost:
      break;
  }
  // The backup now holds the only copy: no later file may take it for a
  // stale one.
  folder->claimed_backups.insert(sys.name_key(backup));
  Discard(sys, *folder, temporary);
  // Only a name really missing is one the user must restore; one that holds
  // another file than the one read was taken by another program meanwhile:
  // told by what is there.
  platform::FileIdentity at_name;
  const bool taken = sys.identify(folder->dir, name, &at_name) &&
                     !SameButForChange(at_name, read);
  SayPreviousIn(sys, *folder, taken ? kChanged : kNotRestored, backup);
  SayCause(sys, why);
  if (!aside.empty()) SayEarlierBackupAside(sys, *folder, aside);
  return ConvertResult::kFailed;
}

// The file is a conversion of its backup, the original it was made from:
// the new text replaces the file, and the backup stays the original.
ConvertResult SwapKeepingBackup(const Services& sys, Folder* folder,
                                const std::string& name,
                                const std::string& backup,
                                const std::string& temporary,
                                const platform::FileIdentity& read,
                                FileHandle original) {
  platform::FileIdentity now;
  if (!StillAsRead(sys, *folder, name, temporary, read, original, &now)) {
    return ConvertResult::kFailed;
  }
  const platform::SwapResult swapped =
      sys.replace_name(folder->dir, temporary, name, read);
  const Failure why = swapped == platform::SwapResult::kSwapped
                          ? Failure{}
                          : sys.last_failure();
  const std::string aside = sys.set_aside_left();
  switch (swapped) {
    case platform::SwapResult::kSwapped:
      folder->wrote = true;
      if (original != kNoFile && !sys.unwritten(original)) {
        // A writer asked for the file replaced, which came out under the
        // temporary's name: what it writes is there alone.
        SayChangesOnlyIn(sys, *folder, temporary);
        return ConvertResult::kFailed;
      }
      // What came out of the name is under the temporary's name, or gone.
      Discard(sys, *folder, temporary);
      if (!aside.empty()) {
        Say(sys, "\tUWAGA: nie mozna usunac pliku tymczasowego \"");
        SayName(sys, folder->shown + aside);
        Say(sys, "\"!\n");
        SayCause(sys, sys.last_failure());
      }
      Say(sys, "\tUWAGA: plik byl przekonwertowany z kopii zapasowej - "
               "oryginal pozostaje w \"");
      SayName(sys, folder->shown + backup);
      Say(sys, "\"!\n");
      return ConvertResult::kConverted;
    case platform::SwapResult::kNameChanged:
      // A save landed at the name: it stays there, the conversion goes.
      Discard(sys, *folder, temporary);
      ReportUnchanged(sys, kChanged);
      return ConvertResult::kFailed;
    case platform::SwapResult::kChangeAside:
      // The save that landed is whole under a hidden name: the only copy.
      SayChangesOnlyIn(sys, *folder, aside.empty() ? temporary : aside);
      SayCause(sys, why);
      return ConvertResult::kFailed;
    case platform::SwapResult::kNameLost:
      // Nothing at the name; what was there, a conversion of the backup,
      // is under a hidden name.
      Discard(sys, *folder, temporary);
      SayPreviousIn(sys, *folder, kNotRestored, aside);
      SayCause(sys, why);
      return ConvertResult::kFailed;
    default:
      Discard(sys, *folder, temporary);
      ReportUnchanged(sys, kCannotWrite, why);
      return ConvertResult::kFailed;
  }
}

bool CompareWithBackup(const Services& sys, platform::DirHandle dir,
                       const std::string& name, Blocks blocks,
                       PreparedFile* made);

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
         (!compared.made_from.Empty() || compared.by_chain))) {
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
ConvertResult Finish(const Services& sys, Folder* folder,
                     const std::string& name, const std::string& backup,
                     PreparedFile made, const DoneBy& done_by) {
  using Backup = PreparedFile::Backup;
  const platform::Temporary& temp = made.temp;
  // What was no plain file when prepared may be one by now: it is looked
  // at again, here, should the swap find it.
  if (made.backup == Backup::kNotAFile) made.backup = Backup::kNone;
  if (made.identical) {
    // Rewriting it would replace its backup, perhaps the only copy of an
    // earlier original, by a copy of itself.
    Discard(sys, *folder, temp.name);
    // Not "zamienilem 0 znakow!", which a rewrite for its line ends says:
    // an undo must not take this earlier backup for one of this run.
    Say(sys, kLeftAsItWas);
    if (sys.entry_exists(folder->dir, backup)) Say(sys, kBackupUnchanged);
    Say(sys, ".\n");
  } else {
    // What was compared tells of the backup only while it is still there
    // as compared.
    const auto swap = [&](bool* taken_unseen) {
      platform::FileIdentity backup_now;
      const bool as_compared =
          made.backup == Backup::kCompared &&
          sys.identify(folder->dir, backup, &backup_now) &&
          backup_now == made.backup_read;
      if (as_compared && (!made.made_from.Empty() || made.by_chain)) {
        return SwapKeepingBackup(sys, folder, name, backup, temp.name,
                                 made.read, made.original);
      }
      if (as_compared && AnothersOriginal(sys, *folder, name, backup)) {
        // prog.c, new since prog.h was converted, must not take prog.~,
        // the only copy of prog.h's original. Not claimed: prog.h is done
        // with it at its turn, and any other file is refused the same way.
        Discard(sys, *folder, temp.name);
        ReportUnchanged(sys, kBackupClaimed);
        return ConvertResult::kFailed;
      }
      return SwapIn(sys, folder, name, backup, temp.name, made.read,
                    made.original,
                    as_compared || made.backup == Backup::kNotAFile,
                    taken_unseen);
    };
    bool taken_unseen = false;
    ConvertResult swapped =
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
        return ConvertResult::kFailed;
      }
      if (late.backup == Backup::kCompared && late.read != made.read) {
        Discard(sys, *folder, temp.name);
        ReportUnchanged(sys, kChanged);
        return ConvertResult::kFailed;
      }
      if (late.backup == Backup::kCompared && done_by(late.made_from, late.backup_read)) {
        Discard(sys, *folder, temp.name);
        Say(sys, kAlreadyDone);
        folder->claimed_backups.insert(sys.name_key(backup));
        return ConvertResult::kConverted;
      }
      made.backup = late.backup;
      made.made_from = late.made_from;
      made.by_chain = late.by_chain;
      made.backup_read = late.backup_read;
      swapped = swap(nullptr);
    }
    if (swapped != ConvertResult::kConverted) return swapped;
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
  // prog.c and prog.h share prog.~: the second must not take the first's
  // backup, the only copy of its original, for a stale one.
  folder->claimed_backups.insert(sys.name_key(backup));
  return ConvertResult::kConverted;
}

// Reads the next block into blocks.input and counts it at once: the
// conversion maps the block in place, so the count can see it only here.
std::int64_t ReadCounted(const Services& sys, FileHandle in, Blocks blocks,
                         TextScan* scan) {
  const std::int64_t got = sys.read(in, blocks.input, kBlockSize);
  if (got > 0) ScanBytes(blocks.input, static_cast<std::size_t>(got), scan);
  return got;
}

// The original stays open over its swap where the platform allows it, so
// that a writer let in meanwhile is seen; returns it, or kNoFile once closed.
FileHandle KeepForSwap(const Services& sys, FileHandle in, bool swapping) {
  if (swapping && sys.original_open_over_swap) return in;
  sys.close(in);
  return kNoFile;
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

void SayEarlierBackupAside(const Services& sys, const Folder& folder,
                           const std::string& aside) {
  SayHiddenBackup(sys, folder, aside, kEarlierKept, Failure{});
}

bool BackupStillAsRead(const Services& sys, const Folder& folder,
                       const std::string& name,
                       const platform::FileIdentity& read) {
  const std::string backup = MakeBackupName(name);
  platform::FileIdentity kept;
  // Gone (moved or removed since): what is there now is nothing of this run.
  if (!sys.identify(folder.dir, backup, &kept) || SameAsRead(sys, kept, read)) {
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

void ReportUnreadable(const Services& sys, const Folder& folder,
                      const std::string& name, const Failure& why,
                      const char* what) {
  Say(sys, ">We. : \"");
  SayName(sys, folder.shown + name);
  Say(sys, "\"\t> Standard we.: NIEROZPOZNANY\n");
  Say(sys, "<Wy. : BRAK\t< Standard wy.: BRAK\n");
  ReportUnchanged(sys, what == nullptr ? kCannotRead : what, why);
}

namespace {

// Where name has a backup: which pairs of standards make the file from
// it, and both identities as compared. False, with made saying why, where
// the comparison could not be made: a backup that may be the original is
// never replaced unseen. What is no plain file at the backup name is no
// backup this program made, and is compared with nothing.
bool CompareWithBackup(const Services& sys, platform::DirHandle dir,
                       const std::string& name, Blocks blocks,
                       PreparedFile* made) {
  using Outcome = PreparedFile::Outcome;
  const std::string backup_name = MakeBackupName(name);
  const FileHandle backup =
      sys.open_for_reading(dir, backup_name, &made->backup_read);
  if (backup == kNoFile) {
    const Failure why = sys.last_failure();
    if (why.cause == platform::Cause::kNotFound) return true;
    if (why.cause == platform::Cause::kNone) {
      made->backup = PreparedFile::Backup::kNotAFile;
      return true;
    }
    made->why = why;
    made->outcome = Outcome::kBackupUnreadable;
    return false;
  }
  platform::FileIdentity file_read;
  const FileHandle file = sys.open_for_reading(dir, name, &file_read);
  if (file == kNoFile) {
    made->why = sys.last_failure();
    made->outcome = Outcome::kCannotRead;
    sys.close(backup);
    return false;
  }
  const MadeFromRead read = PairsMakingFile(sys, file, backup, blocks.input,
                                            blocks.backup, &made->made_from);
  sys.close(file);
  sys.close(backup);
  MadeFromRead failed = read;
  if (read == MadeFromRead::kCompared && made->made_from.Empty()) {
    // Read again for a chain (3 12, then 12 3): rare beside an edit, which
    // the first bytes that differ tell at once. Files no longer as compared
    // tell nothing: the swap compares again.
    platform::FileIdentity file_again;
    platform::FileIdentity backup_again;
    const FileHandle b = sys.open_for_reading(dir, backup_name, &backup_again);
    const FileHandle f =
        b == kNoFile ? kNoFile : sys.open_for_reading(dir, name, &file_again);
    if (b == kNoFile) {
      failed = MadeFromRead::kBackupFailed;
    } else if (f == kNoFile) {
      failed = MadeFromRead::kFileFailed;
    } else {
      failed = ChainMakesFile(sys, f, b, blocks.input, blocks.backup,
                              &made->by_chain);
      made->by_chain = made->by_chain && file_again == file_read &&
                       backup_again == made->backup_read;
    }
    if (f != kNoFile) sys.close(f);
    if (b != kNoFile) sys.close(b);
  }
  if (failed != MadeFromRead::kCompared) {
    made->why = sys.last_failure();
    made->outcome = failed == MadeFromRead::kFileFailed
                        ? Outcome::kCannotRead
                        : Outcome::kBackupUnreadable;
    return false;
  }
  made->read = file_read;
  made->backup = PreparedFile::Backup::kCompared;
  return true;
}

// After CompareWithBackup: a file no longer as compared tells nothing of
// its backup.
void ForgetIfChanged(const platform::FileIdentity& compared,
                     PreparedFile* made) {
  if (made->backup == PreparedFile::Backup::kCompared &&
      made->read != compared) {
    // Not an edit of the file, which was never compared: its backup is
    // compared again at its swap, before anything may replace it.
    made->backup = PreparedFile::Backup::kNone;
    made->made_from = PairSet();
    made->by_chain = false;
  }
}

// The standard the short form finds in the backup, the file's original, or
// 0 or less; -1 too where the backup is no longer the one compared.
int StandardOfBackup(const Services& sys, platform::DirHandle dir,
                     const std::string& name, unsigned char* block,
                     const platform::FileIdentity& compared) {
  platform::FileIdentity identity;
  const int found = DetectStandardThrough(sys, dir, MakeBackupName(name),
                                          block, &identity, nullptr);
  return identity == compared ? found : -1;
}

// Whether the file at name, read again, is text of today (IsLegacyText over
// ScanForToday): where what its conversion saw could not tell, as for every
// file of today, which is seldom what the full form is given. False when it
// cannot be read again whole, or is no longer the file read: no line is
// said, and the swap finds the change.
bool ReadsAsToday(const Services& sys, platform::DirHandle dir,
                  const std::string& name, const platform::FileIdentity& read,
                  unsigned char* block) {
  platform::FileIdentity again;
  const FileHandle in = sys.open_for_reading(dir, name, &again);
  if (in == kNoFile) return false;
  TextScan scan;
  bool whole = again == read;
  while (whole && !ScanDecided(scan)) {
    const std::int64_t got = sys.read(in, block, kBlockSize);
    if (got <= 0) {
      whole = got == 0;
      break;
    }
    ScanForToday(block, static_cast<std::size_t>(got), &scan);
  }
  sys.close(in);
  return whole && !IsLegacyText(scan);
}

// The file opened for its preparation, or kNoFile with made saying why.
FileHandle OpenToPrepare(const Services& sys, platform::DirHandle dir,
                         const std::string& name, PreparedFile* made) {
  const FileHandle in = sys.open_for_reading(dir, name, &made->read);
  if (in == kNoFile) {
    made->why = sys.last_failure();
    made->outcome = PreparedFile::Outcome::kCannotRead;
  }
  return in;
}

}  // namespace

PreparedFile PrepareFile(const Services& sys, platform::DirHandle dir,
                         const std::string& name, int from, int to,
                         Blocks blocks, bool backup_may_exist) {
  using Outcome = PreparedFile::Outcome;
  PreparedFile made;
  if (backup_may_exist) {
    if (!CompareWithBackup(sys, dir, name, blocks, &made)) return made;
    if (made.made_from.Has(from, to)) {
      made.outcome = Outcome::kDone;
      return made;
    }
  }
  const platform::FileIdentity compared = made.read;
  const FileHandle in = OpenToPrepare(sys, dir, name, &made);
  if (in == kNoFile) return made;
  ForgetIfChanged(compared, &made);
  made.temp = sys.create_temporary(dir, name, in);
  if (made.temp.file == kNoFile) {
    made.why = sys.last_failure();
    sys.close(in);
    made.outcome = Outcome::kCannotWrite;
    return made;
  }

  const ByteMap map = MakeByteMap(from, to);
  ConvertedOutput output(sys, map, made.temp.file, blocks);
  CopyResult copied =
      CopyConverted(sys, in, made.read.size, blocks, &output, &made.why);
  if (copied == CopyResult::kWriteFailed) made.why = output.why();
  // A failed close may mean the data never reached the disk.
  if (!sys.close(made.temp.file) && copied == CopyResult::kDone) {
    copied = CopyResult::kWriteFailed;
    made.why = sys.last_failure();
  }
  made.identical = output.identical();
  // A file that stays as it is needs no word on what it holds.
  if (copied == CopyResult::kDone && !made.identical &&
      MightBeToday(output.signs())) {
    made.of_today = ReadsAsToday(sys, dir, name, made.read, blocks.input);
  }
  made.original = KeepForSwap(sys, in, copied == CopyResult::kDone);
  made.outcome = copied == CopyResult::kDone         ? Outcome::kMade
                 : copied == CopyResult::kReadFailed ? Outcome::kCannotRead
                                                     : Outcome::kCannotWrite;
  made.replaced = output.replaced();
  return made;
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

  const PreparedFile made = prepare();
  if (made.outcome == Outcome::kDone) {
    Say(sys, kAlreadyDone);
    folder->claimed_backups.insert(sys.name_key(backup));
    return ConvertResult::kConverted;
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

  const ConvertResult done =
      Finish(sys, folder, name, backup, made,
             [&](const PairSet& pairs, const platform::FileIdentity&) {
               return pairs.Has(from, to);
             });
  if (made.original != kNoFile) sys.close(made.original);
  return done;
}

ConvertResult ConvertFile(const Services& sys, Folder* folder,
                          const std::string& name, int from, int to) {
  return ConvertPreparedFile(sys, folder, name, from, to, [&] {
    return PrepareFile(sys, folder->dir, name, from, to, MainBlocks(),
                       MayHaveBackup(sys, *folder, name));
  });
}

PreparedFile PrepareDetectedFile(const Services& sys, platform::DirHandle dir,
                                 const std::string& name, int to,
                                 Blocks blocks, bool backup_may_exist) {
  using Outcome = PreparedFile::Outcome;
  PreparedFile made;
  if (backup_may_exist) {
    if (!CompareWithBackup(sys, dir, name, blocks, &made)) return made;
    // Done where this run makes the file of its backup: the pair from the
    // backup's own standard into this run's output. Any other pair into it
    // may be a mere look-alike (a backup that differs only in line ends is
    // made into the file by every pair that changes none of its letters).
    if (made.made_from.AnyTo(to)) {
      const int found =
          StandardOfBackup(sys, dir, name, blocks.backup, made.backup_read);
      if (found > 0 && made.made_from.Has(found, to)) {
        made.outcome = Outcome::kDone;
        made.found = found;
        return made;
      }
    }
  }
  const platform::FileIdentity compared = made.read;
  const FileHandle in = OpenToPrepare(sys, dir, name, &made);
  if (in == kNoFile) return made;
  ForgetIfChanged(compared, &made);
  TextScan scan;
  std::int64_t got = ReadCounted(sys, in, blocks, &scan);
  if (got < 0) made.why = sys.last_failure();
  const int guess = got > 0 && !ScanDecided(scan) ? ChooseStandard(scan) : 0;
  if (got < 0 || guess == 0) {
    // Nothing to guess from (an empty file, a start of plain ASCII, a 00
    // byte at once): the plain way decides.
    sys.close(in);
    made.outcome = got < 0 ? Outcome::kCannotRead : Outcome::kNotTried;
    return made;
  }

  // Converts on the guess while the rest of the file is counted; a write
  // that fails stops the writing, not the counting, so the report can still
  // name the standard.
  made.temp = sys.create_temporary(dir, name, in);
  Failure write_why;
  if (made.temp.file == kNoFile) write_why = sys.last_failure();
  const ByteMap map = MakeByteMap(guess, to);
  ConvertedOutput output(sys, map, made.temp.file, blocks);
  // A large file is counted on a thread of its own while it is converted.
  std::optional<ScanBehind> behind;
  if (made.read.size > kScanBehindFrom && sys.processors() > 1) {
    behind.emplace(sys, &scan);
    if (!behind->started()) behind.reset();
  }
  bool read_failed = false;
  std::uint64_t total = static_cast<std::uint64_t>(got);
  if (!behind) {
    for (;;) {
      // Counted as it was read, before the block is mapped in place here.
      output.Add(blocks.input, static_cast<std::size_t>(got),
                 total == made.read.size);
      if (ScanDecided(scan)) break;  // not legacy text: no need to read on
      got = ReadCounted(sys, in, blocks, &scan);
      if (got < 0) {
        read_failed = true;
        made.why = sys.last_failure();
      }
      if (got <= 0) break;
      total += static_cast<std::uint64_t>(got);
    }
  } else {
    // Each block is converted once counted, in place, while the next one,
    // read into the other input block, is counted.
    unsigned char* block = blocks.input;
    std::size_t size = static_cast<std::size_t>(got);
    for (;;) {
      unsigned char* const next =
          block == blocks.input ? blocks.next_input : blocks.input;
      got = sys.read(in, next, kBlockSize);
      if (got < 0) {
        read_failed = true;
        made.why = sys.last_failure();
      }
      if (got > 0) behind->Hand(next, static_cast<std::size_t>(got));
      behind->WaitUntilLeft(got > 0 ? 1 : 0);  // block is counted
      output.Add(block, size, total == made.read.size);
      if (behind->decided() || got <= 0) break;
      block = next;
      size = static_cast<std::size_t>(got);
      total += size;
    }
    behind->WaitUntilLeft(0);
    // Decided by a block before the one that failed to be read: read
    // after it, that block is not needed.
    if (read_failed && ScanDecided(scan)) {
      read_failed = false;
      made.why = Failure{};
    }
  }
  output.End();
  bool write_failed = output.failed();
  if (made.temp.file != kNoFile && output.failed()) write_why = output.why();
  if (made.temp.file != kNoFile && !sys.close(made.temp.file) &&
      !write_failed) {
    write_failed = true;
    write_why = sys.last_failure();
  }

  made.found = IsLegacyText(scan) ? ChooseStandard(scan) : 0;
  made.outcome = read_failed           ? Outcome::kCannotRead
                 : made.found == 0     ? Outcome::kUnrecognised
                 : made.found != guess ? Outcome::kMisguessed
                 : write_failed        ? Outcome::kCannotWrite
                                       : Outcome::kMade;
  if (made.outcome == Outcome::kCannotWrite) made.why = write_why;
  made.original = KeepForSwap(sys, in, made.outcome == Outcome::kMade);
  made.identical = output.identical();
  made.replaced = output.replaced();
  return made;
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
  const PreparedFile made = prepare();
  switch (made.outcome) {
    case Outcome::kDone:
      SayReport(sys, *folder, name, backup, made.found, to);
      Say(sys, kAlreadyDone);
      folder->claimed_backups.insert(sys.name_key(backup));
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
  const ConvertResult done =
      Finish(sys, folder, name, backup, made,
             [&](const PairSet& pairs, const platform::FileIdentity& compared) {
               if (!pairs.AnyTo(to)) return false;
               const int found = StandardOfBackup(sys, folder->dir, name,
                                                  backup_block, compared);
               return found > 0 && pairs.Has(found, to);
             });
  if (made.original != kNoFile) sys.close(made.original);
  return done == ConvertResult::kConverted ? DetectedResult::kConverted
                                           : DetectedResult::kFailed;
}

DetectedResult ConvertDetectedFile(const Services& sys, Folder* folder,
                                   const std::string& name, int to) {
  return ConvertPreparedDetectedFile(sys, folder, name, to, [&] {
    return PrepareDetectedFile(sys, folder->dir, name, to, MainBlocks(),
                               MayHaveBackup(sys, *folder, name));
  });
}

}  // namespace przekod
