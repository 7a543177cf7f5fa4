#include "converter/convert_file.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "converter/backup_name.h"
#include "converter/buffers.h"
#include "converter/cause.h"
#include "converter/console.h"
#include "converter/detect.h"
#include "converter/standards.h"
#include "converter/transcode.h"

namespace przekod {

namespace {

using platform::Failure;
using platform::FileHandle;
using platform::kNoFile;
using platform::Services;

constexpr char kNameIsBackup[] = "nazwa kopii zapasowej jest nazwa pliku";
constexpr char kCannotBackUp[] = "nie mozna utworzyc kopii zapasowej";
constexpr char kCannotRead[] = "nie mozna odczytac pliku";
constexpr char kCannotWrite[] = "nie mozna zapisac pliku";
constexpr char kChanged[] = "plik zmienil sie w trakcie konwersji";
constexpr char kBackupClaimed[] =
    "nazwa kopii zapasowej zajeta przez inny plik";
constexpr char kBusy[] = "katalog jest uzywany przez inny przebieg programu";
constexpr char kBackupTooLong[] = "nazwa kopii zapasowej bylaby za dluga";
constexpr char kLeftAsItWas[] =
    "\tplik pozostal bez zmian - nie ma w nim nic do zamiany, kopia "
    "zapasowa nie zostala zmieniona.\n";

// why: the system's cause, taken right after the call that failed.
void ReportUnchanged(const Services& sys, const char* reason,
                     const Failure& why = Failure{}) {
  Say(sys, "\tBLAD: ");
  Say(sys, reason);
  Say(sys, " - plik pozostal bez zmian!\n");
  SayCause(sys, why);
}

// Says where a hidden file of this program stays, so that the user can
// remove it.
void SayTemporaryLeft(const Services& sys, const Folder& folder,
                      const std::string& temporary, const Failure& why) {
  Say(sys, "\tUWAGA: nie mozna usunac pliku tymczasowego \"");
  SayName(sys, folder.shown + temporary);
  Say(sys, "\"!\n");
  SayCause(sys, why);
}

// Removes a temporary that will not be used; should it stay, says so.
void Discard(const Services& sys, const Folder& folder,
             const std::string& temporary) {
  if (sys.discard_temporary(folder.dir, temporary)) return;
  SayTemporaryLeft(sys, folder, temporary, sys.last_failure());
}

// An earlier backup that a failed swap could not put back under its name
// stays whole under a hidden one: the user must know where it is.
void SayEarlierBackupAside(const Services& sys, const Folder& folder,
                           const std::string& aside) {
  if (aside.empty()) return;
  Say(sys, "\tUWAGA: poprzednia kopia zapasowa jest w \"");
  SayName(sys, folder.shown + aside);
  Say(sys, "\"!\n");
}

// The conversion of one stream into out, block by block, with what the
// swap needs to know of it: the bytes replaced, whether the result is the
// input itself, whether every write succeeded. After a failed write the
// rest is not written.
class ConvertedOutput {
 public:
  ConvertedOutput(const Services& sys, const ByteMap& map, FileHandle out)
      : sys_(sys), map_(map), out_(out), failed_(out == kNoFile) {}

  // input_block[0, size) is the next block; it is mapped in place.
  void Add(std::size_t size) {
    if (failed_) return;
    const Block made =
        TranscodeBlock(map_, input_block, size, output_block, &state_);
    // The block comes back as it is unless a CR had to be added.
    same_ = same_ && made.data == input_block;
    Put(made.data, made.size);
  }
  // Ends a last line that had no line end.
  void End() {
    if (failed_) return;
    const std::size_t made = FinishTranscode(output_block, &state_);
    same_ = same_ && made == 0;
    if (made != 0) Put(output_block, made);
  }

  bool failed() const { return failed_; }
  // Why the write failed, where it did.
  const Failure& why() const { return why_; }
  bool identical() const { return same_ && state_.replaced == 0; }
  std::uint64_t replaced() const { return state_.replaced; }

 private:
  const Services& sys_;
  const ByteMap& map_;
  const FileHandle out_;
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
// a read failed.
CopyResult CopyConverted(const Services& sys, FileHandle in,
                         ConvertedOutput* output, Failure* why) {
  for (;;) {
    const std::int64_t got = sys.read(in, input_block, kBlockSize);
    if (got < 0) {
      *why = sys.last_failure();
      return CopyResult::kReadFailed;
    }
    if (got == 0) break;
    output->Add(static_cast<std::size_t>(got));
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
  if (!sys.name_fits(folder.dir, backup)) return kBackupTooLong;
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

// Whether the original, now at the backup name, is still what was read:
// its size and modification time unchanged, and no writer let in. Not its
// change time, which the link or rename itself moves on, nor its file ID,
// which a rename changes on FAT under Windows.
bool KeptAsRead(const Services& sys, const Folder& folder,
                const std::string& backup, const platform::FileIdentity& read,
                FileHandle original) {
  platform::FileIdentity kept;
  return (original == kNoFile || sys.unwritten(original)) &&
         sys.identify(folder.dir, backup, &kept) &&
         kept.volume == read.volume && kept.size == read.size &&
         kept.modified == read.modified;
}

// The steps once the new text is complete in the temporary, whose handle is
// closed: check that the name still holds what was read and nobody has
// opened it to write, then swap, then check again: a write that came in
// between went to the backup, which must say so and be kept. original is the
// file as opened for reading, or kNoFile where it is closed before the swap.
ConvertResult SwapIn(const Services& sys, Folder* folder,
                     const std::string& name, const std::string& backup,
                     const std::string& temporary,
                     const platform::FileIdentity& read, FileHandle original) {
  platform::FileIdentity now;
  if (!sys.identify(folder->dir, name, &now)) {
    const Failure why = sys.last_failure();
    Discard(sys, *folder, temporary);
    ReportUnchanged(sys, kChanged, why);
    return ConvertResult::kFailed;
  }
  if (now != read || (original != kNoFile && !sys.unwritten(original))) {
    Discard(sys, *folder, temporary);
    ReportUnchanged(sys, kChanged);
    return ConvertResult::kFailed;
  }
  // A backup left by an earlier run goes only in the step that puts the
  // new one in place. A directory at that name, or a backup this run made
  // or kept, is never replaced: the swap then finds the name taken.
  const bool replace_backup =
      folder->claimed_backups.count(sys.name_key(backup)) == 0 &&
      sys.entry_exists(folder->dir, backup);
  const platform::SwapResult swapped =
      sys.swap_in(folder->dir, temporary, name, backup, replace_backup);
  // A backup name merely taken has no cause; one that could not be moved
  // aside has the system's.
  const Failure why = swapped == platform::SwapResult::kSwapped
                          ? Failure{}
                          : sys.last_failure();
  const std::string aside = sys.set_aside_left();
  if (!aside.empty()) {
    if (swapped == platform::SwapResult::kSwapped) {
      // The earlier backup was to go; only its hidden copy stays.
      SayTemporaryLeft(sys, *folder, aside, Failure{});
    } else {
      // The earlier backup is whole, but hidden: its name must stay free
      // for it, which the next run puts it back under.
      folder->claimed_backups.insert(sys.name_key(backup));
    }
  }
  switch (swapped) {
    case platform::SwapResult::kSwapped:
      folder->wrote = true;
      if (KeptAsRead(sys, *folder, backup, read, original)) {
        return ConvertResult::kConverted;
      }
      // The backup holds the latest content, the name a conversion of what
      // was read: no later file may take that backup for a stale one.
      folder->claimed_backups.insert(sys.name_key(backup));
      Say(sys, "\tBLAD: ");
      Say(sys, kChanged);
      Say(sys, " - ostatnie zmiany sa tylko w \"");
      SayName(sys, folder->shown + backup);
      Say(sys, "\"!\n");
      return ConvertResult::kFailed;
    case platform::SwapResult::kBackupTaken:
      Discard(sys, *folder, temporary);
      ReportUnchanged(sys, kCannotBackUp, why);
      SayEarlierBackupAside(sys, *folder, aside);
      return ConvertResult::kFailed;
    case platform::SwapResult::kFailed:
      Discard(sys, *folder, temporary);
      ReportUnchanged(sys, kCannotWrite, why);
      SayEarlierBackupAside(sys, *folder, aside);
      return ConvertResult::kFailed;
    case platform::SwapResult::kNameLost:
      break;
  }
  // The backup now holds the only copy: no later file may take it for a
  // stale one.
  folder->claimed_backups.insert(sys.name_key(backup));
  Discard(sys, *folder, temporary);
  // Only a name really missing is one the user must restore; one that holds
  // a file again was taken by another program meanwhile.
  Say(sys, sys.entry_exists(folder->dir, name)
               ? "\tBLAD: plik zmienil sie w trakcie konwersji"
               : "\tBLAD: nie mozna przywrocic pliku");
  Say(sys, " - poprzednia zawartosc jest w \"");
  SayName(sys, folder->shown + backup);
  Say(sys, "\"!\n");
  SayCause(sys, why);
  SayEarlierBackupAside(sys, *folder, aside);
  return ConvertResult::kFailed;
}

// After the new text is complete in the temporary, closed: leave the file
// alone when nothing changes, else swap; then the closing report.
ConvertResult Finish(const Services& sys, Folder* folder,
                     const std::string& name, const std::string& backup,
                     const platform::Temporary& temp,
                     const platform::FileIdentity& read, FileHandle original,
                     bool identical, std::uint64_t replaced) {
  if (identical) {
    // Rewriting it would replace its backup, perhaps the only copy of an
    // earlier original, by a copy of itself.
    Discard(sys, *folder, temp.name);
    // Not "zamienilem 0 znakow!", which a rewrite for its line ends says:
    // an undo must not take this earlier backup for one of this run.
    Say(sys, kLeftAsItWas);
  } else {
    const ConvertResult swapped =
        SwapIn(sys, folder, name, backup, temp.name, read, original);
    if (swapped != ConvertResult::kConverted) return swapped;
    if (!temp.attributes_kept) {
      Say(sys,
          "\tUWAGA: nie mozna przeniesc wlasciciela, praw lub atrybutow - "
          "dostep do pliku zawezony!\n");
      SayCause(sys, temp.narrowed_by);
    }
    SayReplaced(sys, replaced);
  }
  // prog.c and prog.h share prog.~: the second must not take the first's
  // backup, the only copy of its original, for a stale one.
  folder->claimed_backups.insert(sys.name_key(backup));
  return ConvertResult::kConverted;
}

// Reads the next block into input_block and counts it at once: the
// conversion maps the block in place, so the count can see it only here.
std::int64_t ReadCounted(const Services& sys, FileHandle in, TextScan* scan) {
  const std::int64_t got = sys.read(in, input_block, kBlockSize);
  if (got > 0) ScanBytes(input_block, static_cast<std::size_t>(got), scan);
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

void ReportUnreadable(const Services& sys, const Folder& folder,
                      const std::string& name, const Failure& why) {
  Say(sys, ">We. : \"");
  SayName(sys, folder.shown + name);
  Say(sys, "\"\t> Standard we.: NIEROZPOZNANY\n");
  Say(sys, "<Wy. : BRAK\t< Standard wy.: BRAK\n");
  ReportUnchanged(sys, kCannotRead, why);
}

ConvertResult ConvertFile(const Services& sys, Folder* folder,
                          const std::string& name, int from, int to) {
  const std::string backup = MakeBackupName(name);
  SayReport(sys, *folder, name, backup, from, to);

  if (const char* refusal = RefusalBeforeReading(sys, *folder, name, backup)) {
    ReportUnchanged(sys, refusal);
    // The program's own backup, matched by a mask such as "*.*": left as it
    // is, as it should be, so no failure.
    return refusal == kNameIsBackup ? ConvertResult::kLeftAlone
                                    : ConvertResult::kFailed;
  }

  platform::FileIdentity read;
  const FileHandle in = sys.open_for_reading(folder->dir, name, &read);
  if (in == kNoFile) {
    ReportUnchanged(sys, kCannotRead, sys.last_failure());
    return ConvertResult::kFailed;
  }
  const platform::Temporary temp = sys.create_temporary(folder->dir, name, in);
  if (temp.file == kNoFile) {
    const Failure why = sys.last_failure();
    sys.close(in);
    ReportUnchanged(sys, kCannotWrite, why);
    return ConvertResult::kFailed;
  }

  const ByteMap map = MakeByteMap(from, to);
  ConvertedOutput output(sys, map, temp.file);
  Failure why;
  CopyResult copied = CopyConverted(sys, in, &output, &why);
  if (copied == CopyResult::kWriteFailed) why = output.why();
  // A failed close may mean the data never reached the disk.
  if (!sys.close(temp.file) && copied == CopyResult::kDone) {
    copied = CopyResult::kWriteFailed;
    why = sys.last_failure();
  }
  const FileHandle original = KeepForSwap(sys, in, copied == CopyResult::kDone);
  if (copied != CopyResult::kDone) {
    Discard(sys, *folder, temp.name);
    ReportUnchanged(
        sys, copied == CopyResult::kReadFailed ? kCannotRead : kCannotWrite,
        why);
    return ConvertResult::kFailed;
  }

  const ConvertResult done =
      Finish(sys, folder, name, backup, temp, read, original,
             output.identical(), output.replaced());
  if (original != kNoFile) sys.close(original);
  return done;
}

DetectedResult ConvertDetectedFile(const Services& sys, Folder* folder,
                                   const std::string& name, int to) {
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
  platform::FileIdentity read;
  const FileHandle in = sys.open_for_reading(folder->dir, name, &read);
  if (in == kNoFile) {
    ReportUnreadable(sys, *folder, name, sys.last_failure());
    return DetectedResult::kUnreadable;
  }
  TextScan scan;
  std::int64_t got = ReadCounted(sys, in, &scan);
  Failure read_why;
  if (got < 0) read_why = sys.last_failure();
  const int guess = got > 0 && !ScanDecided(scan) ? ChooseStandard(scan) : 0;
  if (got < 0 || guess == 0) {
    // Nothing to guess from (an empty file, a start of plain ASCII, a 00
    // byte at once): the plain way decides.
    sys.close(in);
    if (got >= 0) return DetectedResult::kNotTried;
    ReportUnreadable(sys, *folder, name, read_why);
    return DetectedResult::kUnreadable;
  }

  // Converts on the guess while the rest of the file is counted; a write
  // that fails stops the writing, not the counting, so the report can still
  // name the standard.
  const platform::Temporary temp = sys.create_temporary(folder->dir, name, in);
  Failure write_why;
  if (temp.file == kNoFile) write_why = sys.last_failure();
  const ByteMap map = MakeByteMap(guess, to);
  ConvertedOutput output(sys, map, temp.file);
  bool read_failed = false;
  for (;;) {
    output.Add(static_cast<std::size_t>(got));  // counted as it was read
    if (ScanDecided(scan)) break;  // not legacy text: no need to read on
    got = ReadCounted(sys, in, &scan);
    if (got < 0) {
      read_failed = true;
      read_why = sys.last_failure();
    }
    if (got <= 0) break;
  }
  output.End();
  bool write_failed = output.failed();
  if (temp.file != kNoFile && output.failed()) write_why = output.why();
  if (temp.file != kNoFile && !sys.close(temp.file) && !write_failed) {
    write_failed = true;
    write_why = sys.last_failure();
  }

  const int found = IsLegacyText(scan) ? ChooseStandard(scan) : 0;
  const FileHandle original =
      KeepForSwap(sys, in, !read_failed && found == guess && !write_failed);
  if (read_failed || found != guess) {
    if (read_failed) ReportUnreadable(sys, *folder, name, read_why);
    if (temp.file != kNoFile) Discard(sys, *folder, temp.name);
    if (read_failed) return DetectedResult::kUnreadable;
    if (found == 0) return DetectedResult::kUnrecognised;
    // The start of the file was misleading: the plain way, from the
    // standard the whole file is in.
    return ConvertFile(sys, folder, name, found, to) ==
                   ConvertResult::kConverted
               ? DetectedResult::kConverted
               : DetectedResult::kFailed;
  }

  // The guess held: the temporary is what the plain way would have written.
  SayReport(sys, *folder, name, backup, found, to);
  if (write_failed) {
    if (temp.file != kNoFile) Discard(sys, *folder, temp.name);
    ReportUnchanged(sys, kCannotWrite, write_why);
    return DetectedResult::kFailed;
  }
  const ConvertResult done =
      Finish(sys, folder, name, backup, temp, read, original,
             output.identical(), output.replaced());
  if (original != kNoFile) sys.close(original);
  return done == ConvertResult::kConverted ? DetectedResult::kConverted
                                           : DetectedResult::kFailed;
}

}  // namespace przekod
