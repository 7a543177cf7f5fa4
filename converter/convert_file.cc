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

  // blocks.input[0, size) is the next block; it is mapped in place. When it
  // is the last, the line end of a last line without one goes out with it.
  void Add(std::size_t size, bool last) {
    if (failed_) return;
    const Block made =
        TranscodeBlock(map_, blocks_.input, size, blocks_.output, &state_);
    // The block comes back as it is unless a CR had to be added. Either
    // way it lies in one of the blocks, which have room for the line end.
    unsigned char* const data =
        made.data == blocks_.input ? blocks_.input : blocks_.output;
    const std::size_t end =
        last ? FinishTranscode(data + made.size, &state_) : 0;
    same_ = same_ && data == blocks_.input && end == 0;
    failed_ = !sys_.write(out_, data, made.size + end);
  }
  // Ends a last line that had no line end.
  void End() {
    if (failed_) return;
    const std::size_t made = FinishTranscode(blocks_.output, &state_);
    same_ = same_ && made == 0;
    failed_ = made != 0 && !sys_.write(out_, blocks_.output, made);
  }

  bool failed() const { return failed_; }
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
};

enum class CopyResult { kDone, kReadFailed, kWriteFailed };

// Reads in to its end and writes its conversion into output. size is the
// file's size when it was opened: the block that reaches it is taken for
// the last (a file that grew since fails the swap's identity check).
CopyResult CopyConverted(const Services& sys, FileHandle in, std::uint64_t size,
                         Blocks blocks, ConvertedOutput* output) {
  std::uint64_t total = 0;
  for (;;) {
    const std::int64_t got = sys.read(in, blocks.input, kBlockSize);
    if (got < 0) return CopyResult::kReadFailed;
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    output->Add(static_cast<std::size_t>(got), total == size);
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
  if (folder.claimed_backups.count(sys.name_key(backup)) != 0) {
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
  // The backup now holds the only copy: no later file may take it for a
  // stale one.
  folder->claimed_backups.insert(sys.name_key(backup));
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

PreparedFile PrepareFile(const Services& sys, platform::DirHandle dir,
                         const std::string& name, int from, int to,
                         Blocks blocks) {
  using Outcome = PreparedFile::Outcome;
  PreparedFile made;
  const FileHandle in = sys.open_for_reading(dir, name, &made.read);
  if (in == kNoFile) {
    made.outcome = Outcome::kCannotRead;
    return made;
  }
  made.temp = sys.create_temporary(dir, name, in);
  if (made.temp.file == kNoFile) {
    sys.close(in);
    made.outcome = Outcome::kCannotWrite;
    return made;
  }

  const ByteMap map = MakeByteMap(from, to);
  ConvertedOutput output(sys, map, made.temp.file, blocks);
  CopyResult copied = CopyConverted(sys, in, made.read.size, blocks, &output);
  // A failed close may mean the data never reached the disk.
  if (!sys.close(made.temp.file) && copied == CopyResult::kDone) {
    copied = CopyResult::kWriteFailed;
  }
  sys.close(in);
  made.outcome = copied == CopyResult::kDone         ? Outcome::kMade
                 : copied == CopyResult::kReadFailed ? Outcome::kCannotRead
                                                     : Outcome::kCannotWrite;
  made.identical = output.identical();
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
    ReportUnchanged(sys, refusal);
    return ConvertResult::kFailed;
  }

  const PreparedFile made = prepare();
  if (made.outcome != Outcome::kMade) {
    if (!made.temp.name.empty()) Discard(sys, *folder, made.temp.name);
    ReportUnchanged(
        sys, made.outcome == Outcome::kCannotRead ? kCannotRead : kCannotWrite);
    return ConvertResult::kFailed;
  }

  return Finish(sys, folder, name, backup, made.temp, made.read, made.identical,
                made.replaced);
}

ConvertResult ConvertFile(const Services& sys, Folder* folder,
                          const std::string& name, int from, int to) {
  return ConvertPreparedFile(sys, folder, name, from, to, [&] {
    return PrepareFile(sys, folder->dir, name, from, to, MainBlocks());
  });
}

PreparedFile PrepareDetectedFile(const Services& sys, platform::DirHandle dir,
                                 const std::string& name, int to,
                                 Blocks blocks) {
  using Outcome = PreparedFile::Outcome;
  PreparedFile made;
  const FileHandle in = sys.open_for_reading(dir, name, &made.read);
  if (in == kNoFile) {
    made.outcome = Outcome::kCannotRead;
    return made;
  }
  std::int64_t got = sys.read(in, blocks.input, kBlockSize);
  TextScan scan;
  if (got > 0) ScanBytes(blocks.input, static_cast<std::size_t>(got), &scan);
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
  const ByteMap map = MakeByteMap(guess, to);
  ConvertedOutput output(sys, map, made.temp.file, blocks);
  bool read_failed = false;
  std::uint64_t total = 0;
  for (;;) {
    // Counted above, before the block is mapped in place here.
    total += static_cast<std::uint64_t>(got);
    output.Add(static_cast<std::size_t>(got), total == made.read.size);
    if (ScanDecided(scan)) break;  // not legacy text: no need to read on
    got = sys.read(in, blocks.input, kBlockSize);
    if (got < 0) read_failed = true;
    if (got <= 0) break;
    ScanBytes(blocks.input, static_cast<std::size_t>(got), &scan);
  }
  output.End();
  bool write_failed = output.failed();
  if (made.temp.file != kNoFile && !sys.close(made.temp.file)) {
    write_failed = true;
  }
  sys.close(in);

  made.found = IsLegacyText(scan) ? ChooseStandard(scan) : 0;
  made.outcome = read_failed           ? Outcome::kCannotRead
                 : made.found == 0     ? Outcome::kUnrecognised
                 : made.found != guess ? Outcome::kMisguessed
                 : write_failed        ? Outcome::kCannotWrite
                                       : Outcome::kMade;
  made.identical = output.identical();
  made.replaced = output.replaced();
  return made;
}

DetectedResult ConvertPreparedDetectedFile(const Services& sys, Folder* folder,
                                           const std::string& name, int to,
                                           const Prepare& prepare) {
  using Outcome = PreparedFile::Outcome;
  const std::string backup = MakeBackupName(name);
  // Whatever would stop the file before it is read is reported by the
  // plain way, which knows the standard when it says so.
  if (RefusalBeforeReading(sys, *folder, name, backup) != nullptr) {
    return DetectedResult::kNotTried;
  }
  const PreparedFile made = prepare();
  if (made.outcome == Outcome::kNotTried) return DetectedResult::kNotTried;
  if (made.outcome != Outcome::kMade && made.outcome != Outcome::kCannotWrite) {
    if (!made.temp.name.empty()) Discard(sys, *folder, made.temp.name);
    if (made.outcome == Outcome::kCannotRead)
      return DetectedResult::kUnreadable;
    if (made.outcome == Outcome::kUnrecognised) {
      return DetectedResult::kUnrecognised;
    }
    // The start of the file was misleading: the plain way, from the
    // standard the whole file is in.
    return ConvertFile(sys, folder, name, made.found, to) ==
                   ConvertResult::kConverted
               ? DetectedResult::kConverted
               : DetectedResult::kFailed;
  }

  // The guess held: the temporary is what the plain way would have written.
  SayReport(sys, *folder, name, backup, made.found, to);
  if (made.outcome == Outcome::kCannotWrite) {
    if (!made.temp.name.empty()) Discard(sys, *folder, made.temp.name);
    ReportUnchanged(sys, kCannotWrite);
    return DetectedResult::kFailed;
  }
  return Finish(sys, folder, name, backup, made.temp, made.read, made.identical,
                made.replaced) == ConvertResult::kConverted
             ? DetectedResult::kConverted
             : DetectedResult::kFailed;
}

DetectedResult ConvertDetectedFile(const Services& sys, Folder* folder,
                                   const std::string& name, int to) {
  return ConvertPreparedDetectedFile(sys, folder, name, to, [&] {
    return PrepareDetectedFile(sys, folder->dir, name, to, MainBlocks());
  });
}

}  // namespace przekod
