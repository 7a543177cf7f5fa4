#include "converter/convert_file.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "converter/backup_name.h"
#include "converter/buffers.h"
#include "converter/console.h"
#include "converter/detect.h"
#include "converter/standards.h"
#include "converter/transcode.h"

namespace przekod {

namespace {

using platform::FileHandle;
using platform::kNoFile;
using platform::Services;

constexpr char kNameIsBackup[] = "nazwa kopii zapasowej jest nazwa pliku";
constexpr char kCannotBackUp[] = "nie mozna utworzyc kopii zapasowej";
constexpr char kCannotRead[] = "nie mozna odczytac kopii zapasowej";
constexpr char kCannotWrite[] = "nie mozna zapisac pliku";
constexpr char kChanged[] = "plik zmienil sie w trakcie konwersji";
constexpr char kBackupClaimed[] =
    "nazwa kopii zapasowej zajeta przez inny plik";
constexpr char kBusy[] = "katalog jest uzywany przez inny przebieg programu";

void ReportUnchanged(const Services& sys, const char* reason) {
  Say(sys, "\tBLAD: ");
  Say(sys, reason);
  Say(sys, " - plik pozostal bez zmian!\n");
}

// Removes a temporary that will not be used; should it stay, says where, so
// that the user can remove it.
void Discard(const Services& sys, const Folder& folder,
             const std::string& temporary) {
  if (sys.discard_temporary(folder.dir, temporary)) return;
  Say(sys, "\tUWAGA: nie mozna usunac pliku tymczasowego \"");
  SayName(sys, folder.shown + temporary);
  Say(sys, "\"!\n");
}

enum class CopyResult { kDone, kReadFailed, kWriteFailed };

// Reads in to its end and writes its conversion to out. *identical says
// whether the conversion is byte for byte the input: nothing mapped, no line
// end added.
CopyResult CopyConverted(const Services& sys, const ByteMap& map, FileHandle in,
                         FileHandle out, std::uint64_t* replaced,
                         bool* identical) {
  TranscodeState state;
  bool same = true;
  for (;;) {
    const std::int64_t got = sys.read(in, input_block, kBlockSize);
    if (got < 0) return CopyResult::kReadFailed;
    if (got == 0) break;
    const Block made = TranscodeBlock(
        map, input_block, static_cast<std::size_t>(got), output_block, &state);
    // The block is mapped in place and returned as it is unless a CR had to
    // be added.
    same = same && made.data == input_block;
    if (!sys.write(out, made.data, made.size)) return CopyResult::kWriteFailed;
  }
  const std::size_t made = FinishTranscode(output_block, &state);
  if (made != 0 && !sys.write(out, output_block, made)) {
    return CopyResult::kWriteFailed;
  }
  *replaced = state.replaced;
  *identical = same && made == 0 && state.replaced == 0;
  return CopyResult::kDone;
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

// The steps once the new text is complete in the temporary, whose handle is
// closed: check that the name still holds what was read, make room for the
// backup, swap.
ConvertResult SwapIn(const Services& sys, Folder* folder,
                     const std::string& name, const std::string& backup,
                     const std::string& temporary,
                     const platform::FileIdentity& read) {
  platform::FileIdentity now;
  if (!sys.identify(folder->dir, name, &now) || now != read) {
    Discard(sys, *folder, temporary);
    ReportUnchanged(sys, kChanged);
    return ConvertResult::kFailed;
  }
  // A backup left by an earlier run. One that cannot be removed (or a
  // directory of that name) stops the conversion: the swap never replaces.
  if (sys.entry_exists(folder->dir, backup) &&
      sys.remove_entry(folder->dir, backup) ==
          platform::RemoveResult::kFailed) {
    Discard(sys, *folder, temporary);
    ReportUnchanged(sys, kCannotBackUp);
    return ConvertResult::kFailed;
  }
  switch (sys.swap_in(folder->dir, temporary, name, backup)) {
    case platform::SwapResult::kSwapped:
      folder->wrote = true;
      return ConvertResult::kConverted;
    case platform::SwapResult::kBackupTaken:
      Discard(sys, *folder, temporary);
      ReportUnchanged(sys, kCannotBackUp);
      return ConvertResult::kFailed;
    case platform::SwapResult::kFailed:
      Discard(sys, *folder, temporary);
      ReportUnchanged(sys, kCannotWrite);
      return ConvertResult::kFailed;
    case platform::SwapResult::kNameLost:
      break;
  }
  Discard(sys, *folder, temporary);
  Say(sys,
      "\tBLAD: nie mozna przywrocic pliku - poprzednia zawartosc jest w \"");
  SayName(sys, folder->shown + backup);
  Say(sys, "\"!\n");
  return ConvertResult::kFailed;
}

// After the new text is complete in the temporary, closed: leave the file
// alone when nothing changes, else swap; then the closing report.
ConvertResult Finish(const Services& sys, Folder* folder,
                     const std::string& name, const std::string& backup,
                     const platform::Temporary& temp,
                     const platform::FileIdentity& read, bool identical,
                     std::uint64_t replaced) {
  if (identical) {
    // Rewriting it would replace its backup, perhaps the only copy of an
    // earlier original, by a copy of itself.
    Discard(sys, *folder, temp.name);
  } else {
    const ConvertResult swapped =
        SwapIn(sys, folder, name, backup, temp.name, read);
    if (swapped != ConvertResult::kConverted) return swapped;
    if (!temp.attributes_kept) {
      Say(sys,
          "\tUWAGA: nie mozna przeniesc wlasciciela, praw lub atrybutow - "
          "dostep do pliku zawezony!\n");
    }
  }
  // prog.c and prog.h share prog.~: the second must not take the first's
  // backup, the only copy of its original, for a stale one.
  folder->claimed_backups.insert(sys.name_key(backup));
  SayReplaced(sys, replaced);
  return ConvertResult::kConverted;
}

}  // namespace

ConvertResult ConvertFile(const Services& sys, Folder* folder,
                          const std::string& name, int from, int to) {
  const std::string backup = MakeBackupName(name);
  SayReport(sys, *folder, name, backup, from, to);

  // A backup of an earlier run, matched by the mask: removing "its" stale
  // backup would remove the file itself.
  if (backup == name) {
    ReportUnchanged(sys, kNameIsBackup);
    return ConvertResult::kFailed;
  }
  if (folder->busy) {
    ReportUnchanged(sys, kBusy);
    return ConvertResult::kFailed;
  }
  if (folder->claimed_backups.count(sys.name_key(backup)) != 0) {
    ReportUnchanged(sys, kBackupClaimed);
    return ConvertResult::kFailed;
  }

  platform::FileIdentity read;
  const FileHandle in = sys.open_for_reading(folder->dir, name, &read);
  if (in == kNoFile) {
    ReportUnchanged(sys, kCannotRead);
    return ConvertResult::kFailed;
  }
  const platform::Temporary temp = sys.create_temporary(folder->dir, name, in);
  if (temp.file == kNoFile) {
    sys.close(in);
    ReportUnchanged(sys, kCannotWrite);
    return ConvertResult::kFailed;
  }

  std::uint64_t replaced = 0;
  bool identical = false;
  CopyResult copied = CopyConverted(sys, MakeByteMap(from, to), in, temp.file,
                                    &replaced, &identical);
  // A failed close may mean the data never reached the disk.
  if (!sys.close(temp.file) && copied == CopyResult::kDone) {
    copied = CopyResult::kWriteFailed;
  }
  sys.close(in);
  if (copied != CopyResult::kDone) {
    Discard(sys, *folder, temp.name);
    ReportUnchanged(
        sys, copied == CopyResult::kReadFailed ? kCannotRead : kCannotWrite);
    return ConvertResult::kFailed;
  }

  return Finish(sys, folder, name, backup, temp, read, identical, replaced);
}

DetectedResult ConvertDetectedFile(const Services& sys, Folder* folder,
                                   const std::string& name, int to) {
  const std::string backup = MakeBackupName(name);
  // Whatever would stop the file before it is read is reported by the
  // plain way, which knows the standard when it says so.
  if (backup == name || folder->busy ||
      folder->claimed_backups.count(sys.name_key(backup)) != 0) {
    return DetectedResult::kNotTried;
  }
  platform::FileIdentity read;
  const FileHandle in = sys.open_for_reading(folder->dir, name, &read);
  if (in == kNoFile) return DetectedResult::kUnreadable;
  std::int64_t got = sys.read(in, input_block, kBlockSize);
  TextScan scan;
  if (got > 0) ScanBytes(input_block, static_cast<std::size_t>(got), &scan);
  const int guess = got > 0 && !ScanDecided(scan) ? ChooseStandard(scan) : 0;
  if (got < 0 || guess == 0) {
    // Nothing to guess from (an empty file, a start of plain ASCII, a 00
    // byte at once): the plain way decides.
    sys.close(in);
    return got < 0 ? DetectedResult::kUnreadable : DetectedResult::kNotTried;
  }

  // Converts on the guess while the rest of the file is counted; a write
  // that fails stops the writing, not the counting, so the report can still
  // name the standard.
  const platform::Temporary temp = sys.create_temporary(folder->dir, name, in);
  bool writing = temp.file != kNoFile;
  bool write_failed = !writing;
  bool read_failed = false;
  const ByteMap map = MakeByteMap(guess, to);
  TranscodeState state;
  bool same = true;
  for (;;) {
    if (writing) {
      // Counted above before the block is mapped in place here.
      const Block made =
          TranscodeBlock(map, input_block, static_cast<std::size_t>(got),
                         output_block, &state);
      same = same && made.data == input_block;
      if (!sys.write(temp.file, made.data, made.size)) {
        writing = false;
        write_failed = true;
      }
    }
    if (ScanDecided(scan)) break;  // not legacy text: no need to read on
    got = sys.read(in, input_block, kBlockSize);
    if (got < 0) read_failed = true;
    if (got <= 0) break;
    ScanBytes(input_block, static_cast<std::size_t>(got), &scan);
  }
  std::size_t tail = 0;
  if (writing) {
    tail = FinishTranscode(output_block, &state);
    if (tail != 0 && !sys.write(temp.file, output_block, tail)) {
      write_failed = true;
    }
  }
  if (temp.file != kNoFile && !sys.close(temp.file)) write_failed = true;
  sys.close(in);

  const int found = IsLegacyText(scan) ? ChooseStandard(scan) : 0;
  if (read_failed || found != guess) {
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
    ReportUnchanged(sys, kCannotWrite);
    return DetectedResult::kFailed;
  }
  const bool identical = same && tail == 0 && state.replaced == 0;
  return Finish(sys, folder, name, backup, temp, read, identical,
                state.replaced) == ConvertResult::kConverted
             ? DetectedResult::kConverted
             : DetectedResult::kFailed;
}

}  // namespace przekod
