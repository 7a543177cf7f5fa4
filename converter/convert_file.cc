#include <cstddef>
#include <cstdint>
#include <string>

#include "converter/console.h"
#include "converter/conversion.h"
#include "converter/standards.h"
#include "converter/transcode.h"

namespace przekod {

namespace {

using platform::FileHandle;
using platform::kNoFile;
using platform::Services;

constexpr std::size_t kBlockSize = 256 * 1024;

// Reused for every file: the memory used stays the same whatever the sizes.
unsigned char input_block[kBlockSize];
unsigned char output_block[TranscodeCapacity(kBlockSize)];

constexpr char kNameIsBackup[] = "nazwa kopii zapasowej jest nazwa pliku";
constexpr char kCannotBackUp[] = "nie mozna utworzyc kopii zapasowej";
constexpr char kCannotReadBackup[] = "nie mozna odczytac kopii zapasowej";
constexpr char kCannotWrite[] = "nie mozna zapisac pliku";

void ReportUnchanged(const Services& sys, const char* reason) {
  Say(sys, "\tBLAD: ");
  Say(sys, reason);
  Say(sys, " - plik pozostal bez zmian!\n");
}

// Puts the old content back under the file's own name after the backup was
// made. output_created says whether path now holds output of ours, which the
// backup may then replace; anything else found there is never replaced.
void RestoreFromBackup(const Services& sys, const std::string& path,
                       const std::string& backup, bool output_created,
                       const char* reason) {
  bool restored;
  if (output_created) {
    restored = sys.rename_replace(backup, path);
    // Leave no partial output under the file's name, whatever happens.
    if (!restored) sys.remove_entry(path);
  } else {
    restored = sys.rename_no_replace(backup, path);
  }
  if (restored) {
    ReportUnchanged(sys, reason);
    return;
  }
  Say(sys,
      "\tBLAD: nie mozna przywrocic pliku - poprzednia zawartosc jest w \"");
  Say(sys, backup);
  Say(sys, "\"!\n");
}

enum class CopyResult { kDone, kReadFailed, kWriteFailed };

CopyResult Transcode(const Services& sys, const ByteMap& map, FileHandle in,
                     FileHandle out, std::uint64_t* replaced) {
  TranscodeState state;
  for (;;) {
    const std::int64_t got = sys.read(in, input_block, kBlockSize);
    if (got < 0) return CopyResult::kReadFailed;
    if (got == 0) break;
    const Block made = TranscodeBlock(
        map, input_block, static_cast<std::size_t>(got), output_block, &state);
    if (!sys.write(out, made.data, made.size)) return CopyResult::kWriteFailed;
  }
  const std::size_t made = FinishTranscode(output_block, &state);
  if (made != 0 && !sys.write(out, output_block, made)) {
    return CopyResult::kWriteFailed;
  }
  *replaced = state.replaced;
  return CopyResult::kDone;
}

}  // namespace

ConvertResult ConvertFile(const Services& sys, const std::string& directory,
                          const std::string& name, int from, int to) {
  const std::string backup_name = MakeBackupName(name);
  const std::string path = directory + name;
  const std::string backup = directory + backup_name;
  // A backup left by an earlier run, matched by the mask: removing "its"
  // stale backup would remove the file itself.
  const bool name_is_backup = backup_name == name;

  if (!name_is_backup && sys.entry_exists(backup)) sys.remove_entry(backup);

  Say(sys, ">We. : \"");
  Say(sys, path);
  Say(sys, "\"\t> Standard we.: ");
  Say(sys, StandardName(from));
  Say(sys, "\n");
  Say(sys, "<Wy. : \"");
  Say(sys, backup);
  Say(sys, "\"\t< Standard wy.: ");
  Say(sys, StandardName(to));
  Say(sys, "\n");
  if (from == to) {
    Say(sys, "\t\tUWAGA!: Standard wejsciowy i wyjsciowy sa takie same!\n");
  }

  if (name_is_backup) {
    ReportUnchanged(sys, kNameIsBackup);
    return ConvertResult::kFailed;
  }
  // The rename never replaces, so a stale backup that could not be removed
  // (or a directory of that name) stops the conversion here, file untouched.
  if (!sys.rename_no_replace(path, backup)) {
    ReportUnchanged(sys, kCannotBackUp);
    return ConvertResult::kFailed;
  }
  const FileHandle in = sys.open_for_reading(backup);
  if (in == kNoFile) {
    RestoreFromBackup(sys, path, backup, false, kCannotReadBackup);
    return ConvertResult::kFailed;
  }
  const FileHandle out = sys.create_for_writing(path, in);
  if (out == kNoFile) {
    sys.close(in);
    RestoreFromBackup(sys, path, backup, false, kCannotWrite);
    return ConvertResult::kFailed;
  }

  std::uint64_t replaced = 0;
  CopyResult copied = Transcode(sys, MakeByteMap(from, to), in, out, &replaced);
  // A failed close may mean the data never reached the disk.
  if (!sys.close(out) && copied == CopyResult::kDone) {
    copied = CopyResult::kWriteFailed;
  }
  sys.close(in);
  if (copied != CopyResult::kDone) {
    RestoreFromBackup(
        sys, path, backup, true,
        copied == CopyResult::kReadFailed ? kCannotReadBackup : kCannotWrite);
    return ConvertResult::kFailed;
  }

  Say(sys, "\tzamienilem ");
  SayNumber(sys, static_cast<std::int64_t>(replaced));
  Say(sys, " znakow!\n");
  return ConvertResult::kConverted;
}

}  // namespace przekod
