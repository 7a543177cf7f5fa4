// The preparation of one file, which a worker thread may do: its backup
// compared with it where it may have one, then the file read and converted
// into its temporary, closed, with neither its name nor its backup touched
// and nothing said. Nothing here sees the Folder, the main thread's state.
#ifndef PRZEKOD_CONVERTER_PREPARE_H_
#define PRZEKOD_CONVERTER_PREPARE_H_

#include <cstdint>
#include <string>

#include "converter/buffers.h"
#include "converter/made_from.h"
#include "platform/platform.h"

namespace przekod {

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
  // No pair or chain makes the file of the whole backup, but one makes it
  // of the backup's lines up to one of them (see PairsMakingFile).
  bool of_backups_start = false;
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

// Where name has a backup: which pairs of standards make the file from
// it, and both identities as compared. False, with made saying why, where
// the comparison could not be made: a backup that may be the original is
// never replaced unseen. What is no plain file at the backup name is no
// backup this program made, and is compared with nothing.
bool CompareWithBackup(const platform::Services& sys, platform::DirHandle dir,
                       const std::string& name, Blocks blocks,
                       PreparedFile* made);

// The standard the short form finds in the backup, the file's original, or
// 0 or less; -1 too where the backup is no longer the one compared.
int StandardOfBackup(const platform::Services& sys, platform::DirHandle dir,
                     const std::string& name, unsigned char* block,
                     const platform::FileIdentity& compared);

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_PREPARE_H_
