// HealFolder: what a killed run left in a folder, put back or removed.
#include "converter/heal.h"

#include <string>
#include <vector>

#include "converter/backup_name.h"
#include "converter/console.h"

namespace przekod {

namespace {

using platform::FileIdentity;
using platform::Leftover;
using platform::LeftoverKind;

// Killed between the two renames of a swap: the name is missing and its
// original is at the backup. A name that is there (whatever it is) is never
// replaced.
void RestoreName(const platform::Services& sys, const Folder& folder,
                 const std::string& name) {
  const std::string backup = MakeBackupName(name);
  FileIdentity there;
  if (backup == name || sys.identify(folder.dir, name, &there).value ||
      !sys.entry_exists(folder.dir, backup) ||
      !sys.rename_no_replace(folder.dir, backup, name)) {
    return;
  }
  Say(sys, "\tUWAGA: przywrocono plik \"");
  SayName(sys, folder.shown + name);
  Say(sys, "\" z kopii zapasowej po przerwanym przebiegu!\n");
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.volume == b.volume && a.file == b.file;
}

// An earlier backup of name moved aside by a swap that was killed. Until
// the new file is at name, the backup name is missing or a second name of
// the untouched original (the link made, the rename not): the earlier
// backup goes back there. Anything else keeps it where it is, said: once
// the new file is at name the earlier backup was to go, but a file at the
// backup name may as well be one another program or the user put there
// since, and removing the only copy of an earlier original on a guess is
// not for a program to do.
void PutBackEarlierBackup(const platform::Services& sys, const Folder& folder,
                          const Leftover& aside) {
  const std::string backup = MakeBackupName(aside.name);
  FileIdentity at_name;
  FileIdentity at_backup;
  const bool name_there = sys.identify(folder.dir, aside.name, &at_name).value;
  const bool backup_there = sys.identify(folder.dir, backup, &at_backup).value;
  bool put_back = false;
  if (backup != aside.name && name_there) {
    // A second name of the file at name holds nothing of its own.
    const bool free =
        !backup_there || (SameFile(at_name, at_backup) &&
                          sys.remove_entry(folder.dir, backup).value ==
                              platform::RemoveResult::kRemoved);
    put_back =
        free && sys.rename_no_replace(folder.dir, aside.temporary, backup);
  }
  if (!put_back) {
    SayEarlierBackupAside(sys, folder, aside.temporary);
    return;
  }
  Say(sys, "\tUWAGA: przywrocono kopie zapasowa \"");
  SayName(sys, folder.shown + backup);
  Say(sys, "\" po przerwanym przebiegu!\n");
}

// A temporary of name holds a conversion of the original, which is at name
// or at its backup: it is removed only while one of them is there. A swap
// killed between its link and its rename also left the backup a second name
// of the untouched file at name, which goes with it.
void RemoveTemporary(const platform::Services& sys, const Folder& folder,
                     const Leftover& temporary) {
  if (!temporary.name.empty()) {
    const std::string backup = MakeBackupName(temporary.name);
    FileIdentity at_name;
    FileIdentity at_backup;
    const bool name_there =
        sys.identify(folder.dir, temporary.name, &at_name).value;
    const bool backup_there =
        backup != temporary.name &&
        sys.identify(folder.dir, backup, &at_backup).value;
    if (!name_there && !backup_there) return;
    if (name_there && backup_there && SameFile(at_name, at_backup)) {
      sys.remove_entry(folder.dir, backup);
    }
  }
  sys.remove_entry(folder.dir, temporary.temporary);
}

}  // namespace

void HealFolder(const platform::Services& sys, const Folder& folder) {
  const std::vector<Leftover> leftovers = sys.find_leftovers(folder.dir);
  // Names first: the backup a name gets back is then free for the earlier
  // backup set aside before it.
  for (const Leftover& leftover : leftovers) {
    if (!leftover.name.empty()) RestoreName(sys, folder, leftover.name);
  }
  for (const Leftover& leftover : leftovers) {
    if (leftover.kind != LeftoverKind::kSetAside) continue;
    if (leftover.name.empty()) {
      // Whose it is, no name tells.
      SayEarlierBackupAside(sys, folder, leftover.temporary);
    } else {
      PutBackEarlierBackup(sys, folder, leftover);
    }
  }
  for (const Leftover& leftover : leftovers) {
    if (leftover.kind == LeftoverKind::kTemporary) {
      RemoveTemporary(sys, folder, leftover);
    }
  }
}

}  // namespace przekod
